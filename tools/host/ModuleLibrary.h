#pragma once

#include "Vst3.h"

#include <vector>

/** One class a module's factory offers, as read from IPluginFactory/2/3. */
struct FactoryClass
{
    juce::String cid, category, name, subCategories, vendor, version, sdkVersion;
    int cardinality = 0;
    Steinberg::uint32 classFlags = 0;
    bool hasInfo2 = false, hasUnicodeInfo = false;
    juce::StringArray inconsistencies;   // fields where PClassInfo2 and PClassInfoW disagree
};

/** The factory's own information and its classes. */
struct FactoryDescription
{
    juce::String vendor, url, email;
    Steinberg::int32 flags = 0;
    std::vector<FactoryClass> classes;

    /** The first class of the "Audio Module Class" category, or null. */
    const FactoryClass* findAudioModule() const;
};

/** A module's shared library, loaded with dlopen and entered through ModuleEntry, with the
    factory it exports. The loader shares the library with JUCE's own loading of it. */
class ModuleLibrary
{
public:
    /** Loads the library inside a .vst3 bundle (or a bare .so); throws CommandFailure. */
    explicit ModuleLibrary (const juce::File& bundleOrLibrary);
    ~ModuleLibrary();

    /** The .so inside the bundle for this machine's architecture. */
    static juce::File findLibrary (const juce::File& bundleOrLibrary);

    const juce::File& getFile() const noexcept                  { return file; }
    Steinberg::IPluginFactory* getFactory() const noexcept      { return factory.get(); }
    FactoryDescription describe() const;

    /** Creates an object of a class through the factory; null on failure. */
    template <typename Interface>
    ComPtr<Interface> create (const Steinberg::TUID cid) const
    {
        void* object = nullptr;

        if (factory->createInstance (cid, Interface::iid, &object) == Steinberg::kResultOk && object != nullptr)
            return ComPtr<Interface>::adopt (static_cast<Interface*> (object));

        return {};
    }

private:
    juce::File file;
    void* handle = nullptr;
    bool entered = false;
    ComPtr<Steinberg::IPluginFactory> factory;

    JUCE_DECLARE_NON_COPYABLE (ModuleLibrary)
};

/** A class id as 32 hex digits, the way VST3 tools print them. */
juce::String cidToString (const Steinberg::TUID cid);
