/*
 * Opens a bundle by two routes: its own factory supplies the class description and the controller
 * probe, and JUCE's hosting supplies the description from which instances are created. The
 * constructor throws at the first step that fails, so a finished object has all of these.
 * getModuleInterfaces() then leads from a JUCE instance back to the VST3 interfaces under it.
 */
#include "HostedModule.h"

#include "Arguments.h"

HostedModule::HostedModule (const juce::File& bundleToOpen)
    : bundle (bundleToOpen), library (bundleToOpen), factoryDescription (library.describe())
{
    audioModule = factoryDescription.findAudioModule();

    // Must come before the probe is built, which dereferences this pointer.
    if (audioModule == nullptr)
        throw CommandFailure (bundle.getFileName() + " has no class of category \"" kVstAudioEffectClass "\"");

    probe = std::make_unique<ControllerProbe> (library, *audioModule);

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        throw CommandFailure ("JUCE's VST3 hosting finds no plug-in in " + bundle.getFullPathName());

    // Copied because the array owns its entries and deletes them when the constructor returns. If
    // the bundle offers several types, the first is used.
    description = *types.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> HostedModule::createInstance() const
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);

    if (instance == nullptr)
        throw CommandFailure ("cannot create an instance of " + description.name + ": " + error);

    return instance;
}

ModuleInterfaces getModuleInterfaces (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        // Called only for VST3 instances; for other formats the pointer stays null and the check
        // below throws.
        void visitVST3Client (const VST3Client& client) override   { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);

    if (visitor.component == nullptr)
        throw CommandFailure ("the hosted instance has no VST3 component");

    // The component is a plain pointer that is not owned here, so the instance must outlive its
    // use. The processor is held through a ComPtr.
    ModuleInterfaces result { visitor.component, ComPtr<Vst::IAudioProcessor>::queryFrom (visitor.component) };

    if (! result.processor)
        throw CommandFailure ("the module's component has no IAudioProcessor");

    return result;
}
