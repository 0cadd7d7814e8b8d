#pragma once

#include "ControllerProbe.h"
#include "ModuleLibrary.h"

#include <memory>

/** A VST3 bundle opened for hosting: JUCE's description of its audio module class, a way to
    create hosted instances, and the module's library for direct access to its factory. */
class HostedModule
{
public:
    /** Opens the bundle; throws CommandFailure when it cannot be loaded or has no effect class. */
    explicit HostedModule (const juce::File& bundle);

    const juce::File& getBundle() const noexcept                    { return bundle; }
    const ModuleLibrary& getLibrary() const noexcept                { return library; }
    const juce::PluginDescription& getDescription() const noexcept  { return description; }
    const FactoryDescription& getFactoryDescription() const noexcept { return factoryDescription; }
    const FactoryClass& getAudioModuleClass() const noexcept        { return *audioModule; }

    /** The module's own controller, for parameter flags and plain values. */
    const ControllerProbe& getProbe() const noexcept                { return *probe; }

    /** Creates an instance through JUCE's VST3 hosting on the message thread, stereo if the
        module accepts it, not yet prepared. */
    std::unique_ptr<juce::AudioPluginInstance> createInstance() const;

private:
    juce::File bundle;
    ModuleLibrary library;
    FactoryDescription factoryDescription;
    const FactoryClass* audioModule = nullptr;
    std::unique_ptr<ControllerProbe> probe;
    mutable juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

/** A module's IComponent and IAudioProcessor as JUCE's hosting holds them. */
struct ModuleInterfaces
{
    Vst::IComponent* component = nullptr;
    ComPtr<Vst::IAudioProcessor> processor;
};

/** Finds the VST3 interfaces behind a hosted instance; throws if it is not a VST3 instance. */
ModuleInterfaces getModuleInterfaces (juce::AudioPluginInstance& instance);
