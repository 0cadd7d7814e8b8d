/*
 * Finds a module's shared library, loads it and reads what its factory offers. The constructor
 * does the loading in a fixed order: dlopen, ModuleEntry, then GetPluginFactory, and throws
 * CommandFailure at the first step that fails. describe() then copies the factory's data into
 * plain structs that do not depend on the library, and the destructor undoes the loading in
 * reverse.
 */
#include "ModuleLibrary.h"

#include "Arguments.h"

#include <dlfcn.h>

namespace
{
    juce::String architectureFolder()
    {
       #if defined(__x86_64__)
        return "x86_64-linux";
       #elif defined(__aarch64__)
        return "aarch64-linux";
       #else
        return "i386-linux";
       #endif
    }

    // The factory's texts sit in fixed-size arrays, so the length is capped at the array's size in
    // case no terminator is found.
    juce::String fromAscii (const char* text, size_t capacity)
    {
        return juce::String::fromUTF8 (text, (int) strnlen (text, capacity));
    }
}

// The pointer leads into the classes vector, so it is valid only while this description lives and
// the vector is unchanged.
const FactoryClass* FactoryDescription::findAudioModule() const
{
    for (auto& c : classes)
        if (c.category == kVstAudioEffectClass)
            return &c;

    return nullptr;
}

juce::File ModuleLibrary::findLibrary (const juce::File& bundleOrLibrary)
{
    // A bundle is a folder; anything else is taken to be the library itself, even if it does not
    // exist, which the constructor checks.
    if (! bundleOrLibrary.isDirectory())
        return bundleOrLibrary;

    const auto folder = bundleOrLibrary.getChildFile ("Contents").getChildFile (architectureFolder());
    // On x86-64, Foo.vst3 gives Foo.vst3/Contents/x86_64-linux/Foo.so.
    const auto named = folder.getChildFile (bundleOrLibrary.getFileNameWithoutExtension() + ".so");

    if (named.existsAsFile())
        return named;

    const auto found = folder.findChildFiles (juce::File::findFiles, false, "*.so");
    // With no library at all, the expected path is returned so that the constructor can name it in
    // its message.
    return found.isEmpty() ? named : found.getFirst();
}

ModuleLibrary::ModuleLibrary (const juce::File& bundleOrLibrary)
    : file (findLibrary (bundleOrLibrary))
{
    if (! bundleOrLibrary.exists())
        throw CommandFailure (bundleOrLibrary.getFullPathName() + " does not exist");

    if (! file.existsAsFile())
        throw CommandFailure ("no module library in " + bundleOrLibrary.getFullPathName()
                              + " (expected " + file.getFullPathName() + ")");

    // RTLD_NOW resolves all symbols at once, so a missing one fails here with a message instead of
    // later in the middle of processing.
    handle = ::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
        throw CommandFailure ("cannot load " + file.getFullPathName() + ": " + juce::String (::dlerror()));

    using EntryFunction = bool (*) (void*);
    using FactoryFunction = Steinberg::IPluginFactory* (*)();

    // The entry function has to succeed before the factory is asked for; it is handed the dlopen
    // handle.
    if (auto entry = reinterpret_cast<EntryFunction> (::dlsym (handle, "ModuleEntry")))
    {
        if (! entry (handle))
            throw CommandFailure (file.getFileName() + ": ModuleEntry failed");

        entered = true;
    }
    else
    {
        throw CommandFailure (file.getFileName() + " does not export ModuleEntry");
    }

    auto getFactory = reinterpret_cast<FactoryFunction> (::dlsym (handle, "GetPluginFactory"));

    if (getFactory == nullptr)
        throw CommandFailure (file.getFileName() + " does not export GetPluginFactory");

    // The returned pointer already carries a reference, which adopt takes over without adding
    // another.
    factory = ComPtr<Steinberg::IPluginFactory>::adopt (getFactory());

    if (! factory)
        throw CommandFailure (file.getFileName() + ": GetPluginFactory returned null");
}

ModuleLibrary::~ModuleLibrary()
{
    // The factory's code lives in the library, so it must be released before ModuleExit and
    // dlclose.
    factory = nullptr;

    if (entered)
        if (auto exit = reinterpret_cast<bool (*)()> (::dlsym (handle, "ModuleExit")))
            exit();

    if (handle != nullptr)
        ::dlclose (handle);
}

FactoryDescription ModuleLibrary::describe() const
{
    FactoryDescription result;

    Steinberg::PFactoryInfo factoryInfo {};

    if (factory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
    {
        result.vendor = fromAscii (factoryInfo.vendor, sizeof (factoryInfo.vendor));
        result.url = fromAscii (factoryInfo.url, sizeof (factoryInfo.url));
        result.email = fromAscii (factoryInfo.email, sizeof (factoryInfo.email));
        result.flags = factoryInfo.flags;
    }

    // Either pointer is null when the factory lacks that newer interface; the matching fields then
    // keep their defaults.
    const auto factory2 = ComPtr<Steinberg::IPluginFactory2>::queryFrom (factory.get());
    const auto factory3 = ComPtr<Steinberg::IPluginFactory3>::queryFrom (factory.get());

    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        FactoryClass c;
        Steinberg::PClassInfo info {};

        // A class that cannot be read is skipped, so the result may hold fewer entries than
        // countClasses() reports.
        if (factory->getClassInfo (i, &info) != Steinberg::kResultOk)
            continue;

        c.cid = cidToString (info.cid);
        c.category = fromAscii (info.category, sizeof (info.category));
        c.name = fromAscii (info.name, sizeof (info.name));
        c.cardinality = info.cardinality;

        Steinberg::PClassInfo2 info2 {};

        if (factory2 && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            c.hasInfo2 = true;
            c.subCategories = fromAscii (info2.subCategories, sizeof (info2.subCategories));
            c.vendor = fromAscii (info2.vendor, sizeof (info2.vendor));
            c.version = fromAscii (info2.version, sizeof (info2.version));
            c.sdkVersion = fromAscii (info2.sdkVersion, sizeof (info2.sdkVersion));
            c.classFlags = info2.classFlags;
        }

        Steinberg::PClassInfoW infoW {};

        if (factory3 && factory3->getClassInfoUnicode (i, &infoW) == Steinberg::kResultOk)
        {
            c.hasUnicodeInfo = true;
            const auto compare = [&c] (const char* field, const juce::String& ascii, const juce::String& unicode)
            {
                if (ascii != unicode)
                    c.inconsistencies.add (juce::String (field) + " is \"" + ascii + "\" in PClassInfo2 but \"" + unicode + "\" in PClassInfoW");
            };

            compare ("name", c.name, toString (infoW.name));
            compare ("vendor", c.vendor, toString (infoW.vendor));
            compare ("version", c.version, toString (infoW.version));
            compare ("sdkVersion", c.sdkVersion, toString (infoW.sdkVersion));
            // Sub-categories are 8-bit text even in PClassInfoW, unlike the four fields above.
            compare ("subCategories", c.subCategories, fromAscii (infoW.subCategories, sizeof (infoW.subCategories)));
        }

        result.classes.push_back (c);
    }

    return result;
}

juce::String cidToString (const Steinberg::TUID cid)
{
    // Group size 0 leaves out spaces, so 16 bytes become 32 digits, in memory order.
    return juce::String::toHexString (reinterpret_cast<const unsigned char*> (cid), 16, 0).toUpperCase();
}
