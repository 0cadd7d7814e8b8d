#pragma once

#include "FixedParameterChanges.h"
#include "HostedModule.h"
#include "MidiFeed.h"
#include "Transport.h"

#include <vector>

/** Calls the module's IAudioProcessor::process itself, with buffers, parameter changes and a
    process context that are all allocated up front. The hosted instance must be prepared
    (JUCE's hosting has then set up processing, the buses and activated the component) and
    must not be processed through JUCE at the same time. */
class DirectProcessor
{
public:
    DirectProcessor (juce::AudioPluginInstance& preparedInstance, int maxBlockSize);

    /** The input channels of the main bus; fill them before process(). */
    float* getInput (int channel) noexcept             { return inputChannels[(size_t) channel]; }
    const float* getOutput (int channel) const noexcept { return outputChannels[(size_t) channel]; }
    int getNumInputChannels() const noexcept           { return (int) inputChannels.size(); }
    int getNumOutputChannels() const noexcept          { return (int) outputChannels.size(); }
    int getMaxBlockSize() const noexcept               { return maxBlockSize; }

    /** Every input bus's channels (bus 0 is the main one, further ones a sidechain); disabled
        buses have none. */
    int getNumInputBuses() const noexcept              { return (int) inputBuses.size(); }
    int getNumBusInputChannels (int bus) const noexcept { return inputBuses[(size_t) bus].numChannels; }
    float* getBusInput (int bus, int channel) noexcept  { return busPointers[(size_t) bus][(size_t) channel]; }

    /** Changes sent with the next block; cleared after it. */
    FixedParameterChanges& getInputChanges() noexcept  { return inputChanges; }

    /** Events (notes) sent with the next block; cleared after it. */
    FixedEventList& getInputEvents() noexcept          { return inputEvents; }

    /** The transport the process context comes from: 120 BPM, 4/4, playing from 0 unless changed. */
    Transport& getTransport() noexcept                 { return transport; }

    /** Processes one block inside a RealtimeMonitor::ScopedModuleCall. */
    Steinberg::tresult process (int numSamples) noexcept;

private:
    ModuleInterfaces interfaces;
    int maxBlockSize;
    double sampleRate;
    std::vector<std::vector<float>> storage;
    std::vector<std::vector<float*>> busPointers;
    std::vector<Vst::AudioBusBuffers> inputBuses, outputBuses;
    std::vector<float*> inputChannels, outputChannels;
    FixedParameterChanges inputChanges, outputChanges;
    FixedEventList inputEvents;
    Transport transport;
    Vst::ProcessContext context {};
};
