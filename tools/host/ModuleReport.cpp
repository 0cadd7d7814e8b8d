/*
 * Collects what a hosted module tells about itself into one value, then renders that value in two
 * forms. gather does the work that touches the live instance, in a fixed order: it tries the
 * layouts, prepares the instance, then reads buses, parameters, value texts, latency, tail and
 * programs. getValues flattens the result into named strings for comparison, and describe lays it
 * out for reading. Both work from the stored fields alone, so they need neither the module nor the
 * instance.
 */
#include "ModuleReport.h"

#include "BlockRunner.h"

namespace
{
    // Mono and stereo get the same lower-case words that acceptedLayouts uses; other enabled sets
    // fall back to JUCE's own description.
    juce::String layoutName (const juce::AudioChannelSet& set)
    {
        if (set.isDisabled())          return "disabled";
        if (set == juce::AudioChannelSet::mono())   return "mono";
        if (set == juce::AudioChannelSet::stereo()) return "stereo";
        return set.getDescription();
    }

    // Widening the unsigned value to 64 bits keeps its top bit from being taken as a sign. There
    // is no zero padding: 16 gives "0x10".
    juce::String hex (juce::uint32 v)   { return "0x" + juce::String::toHexString ((juce::int64) v); }

    juce::String describeFlags (Steinberg::int32 flags)
    {
        // The order here is the order of the output: a parameter with kCanAutomate and kIsBypass
        // gives "automate,bypass". A bit without an entry is left out silently.
        static const std::pair<Steinberg::int32, const char*> names[] {
            { Vst::ParameterInfo::kCanAutomate,     "automate" },
            { Vst::ParameterInfo::kIsReadOnly,      "read-only" },
            { Vst::ParameterInfo::kIsWrapAround,    "wrap" },
            { Vst::ParameterInfo::kIsList,          "list" },
            { Vst::ParameterInfo::kIsHidden,        "hidden" },
            { Vst::ParameterInfo::kIsProgramChange, "program-change" },
            { Vst::ParameterInfo::kIsBypass,        "bypass" },
        };

        juce::StringArray set;

        for (auto& [bit, name] : names)
            if ((flags & bit) != 0)
                set.add (name);

        return set.isEmpty() ? "-" : set.joinIntoString (",");
    }
}

// The steps depend on each other: the layout checks choose the channel count for prepare, and the
// value text sweep needs the parameter rows.
ModuleReport ModuleReport::gather (const HostedModule& module, juce::AudioPluginInstance& instance)
{
    ModuleReport report;
    report.factory = module.getFactoryDescription();
    report.audioModule = module.getAudioModuleClass();

    for (const auto numChannels : { 1, 2 })
        if (BlockRunner::supportsChannels (instance, numChannels))
            report.acceptedLayouts.add (numChannels == 1 ? "mono" : "stereo");

    // Stereo is preferred when it was accepted; otherwise the instance is prepared with one
    // channel, even if neither layout was accepted. The buses, latency and tail below are read
    // after this call, so they describe the prepared instance.
    BlockRunner::prepare (instance, 48000.0, 512, report.acceptedLayouts.contains ("stereo") ? 2 : 1);

    for (const auto isInput : { true, false })
    {
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            // The loop bound keeps i within the bus count, where getBus returns a bus and not
            // null, so the pointer is used unchecked.
            auto* bus = instance.getBus (isInput, i);
            report.buses.push_back ({ isInput, bus->getName(), layoutName (bus->getCurrentLayout()),
                                      layoutName (bus->getDefaultLayout()), bus->isEnabledByDefault() });
        }
    }

    // The table is a temporary, so its rows are copied out before it goes. Each copy still holds a
    // raw pointer to the instance's parameter, which must not be followed once the instance is
    // gone.
    report.parameters = ParameterTable (instance, module.getProbe()).getRows();
    report.valueTexts = ValueTextSweep::run (report.parameters, module.getProbe());
    report.latencySamples = instance.getLatencySamples();
    report.tailSeconds = instance.getTailLengthSeconds();

    // JUCE's hosting lists programs only behind a program-change parameter, which a module
    // with a single program lacks; the controller's program lists have them all.
    report.programs = module.getProbe().getProgramNames();
    report.hostedProgramCount = instance.getNumPrograms();

    return report;
}

// Every value becomes a string, with lists joined by commas into one entry. An empty list gives an
// empty string, except for the signed zeros, which give "0".
ReportValues ModuleReport::getValues() const
{
    ReportValues v;
    v["name"] = audioModule.name;
    v["vendor"] = audioModule.vendor;
    v["version"] = audioModule.version;
    v["sdkVersion"] = audioModule.sdkVersion;
    v["category"] = audioModule.category;
    v["subCategories"] = audioModule.subCategories;
    v["cardinality"] = juce::String (audioModule.cardinality);
    v["classFlags"] = juce::String (audioModule.classFlags);
    v["factoryVendor"] = factory.vendor;
    v["url"] = factory.url;
    v["email"] = factory.email;

    juce::StringArray classes, ids, inputs, outputs;

    for (auto& c : factory.classes)
        classes.add (c.category);

    // Both are needed for the bypass entry below: how many bypass parameters there are, and
    // whether one of them is the client's.
    int bypassCount = 0;
    bool clientBypass = false;

    // Bypass rows are counted but not listed under "parameters". MIDI controller rows do stay in
    // that list, unlike in ParameterTable::getNonBypassRows.
    for (auto& p : parameters)
    {
        if (p.isBypass)
        {
            ++bypassCount;
            clientBypass = clientBypass || p.isClientBypass;
        }
        else
        {
            ids.add (p.getDisplayId());
        }
    }

    // A stereo input bus named "Main" becomes "Main:stereo" in the input list.
    for (auto& b : buses)
        (b.isInput ? inputs : outputs).add (b.name + ":" + b.currentLayout);

    v["classes"] = classes.joinIntoString (",");
    v["parameters"] = ids.joinIntoString (",");
    // "host" needs exactly one bypass, and it must be the client's. With two bypass parameters the
    // answer is "plugin", even when one of them came from the client.
    v["bypass"] = bypassCount == 0 ? "none" : (bypassCount == 1 && clientBypass ? "host" : "plugin");
    v["latency"] = juce::String (latencySamples);
    v["tail"] = juce::String (tailSeconds);
    v["programs"] = programs.joinIntoString (",");
    v["inputs"] = inputs.joinIntoString (",");
    v["outputs"] = outputs.joinIntoString (",");
    v["layouts"] = acceptedLayouts.joinIntoString (",");
    // The count comes first, then the entries: two of them, a and b, give "2: a, b".
    v["signedZeroTexts"] = valueTexts.signedZeros.isEmpty() ? juce::String ("0")
                                                            : juce::String (valueTexts.signedZeros.size()) + ": " + valueTexts.signedZeros.joinIntoString (", ");
    return v;
}

juce::String ModuleReport::describe() const
{
    juce::String s;
    const auto line = [&s] (const juce::String& text) { s << text << juce::newLine; };

    line ("Factory");
    line ("  vendor: " + factory.vendor + "   url: " + factory.url + "   email: " + factory.email
          + "   flags: " + hex ((juce::uint32) factory.flags));

    // Lists all the factory's classes, not just the audio module class that getValues reports on.
    for (size_t i = 0; i < factory.classes.size(); ++i)
    {
        const auto& c = factory.classes[i];
        line ("Class " + juce::String ((int) i) + ": " + c.category);
        line ("  name: " + c.name + "   cid: " + c.cid);
        line ("  sub-categories: " + c.subCategories + "   vendor: " + c.vendor + "   version: " + c.version);
        line ("  SDK version: " + c.sdkVersion + "   class flags: " + hex (c.classFlags)
              + "   cardinality: " + juce::String (c.cardinality)
              + (c.cardinality == Steinberg::PClassInfo::kManyInstances ? " (many instances)" : ""));

        if (! c.hasInfo2)
            line ("  (no PClassInfo2)");

        for (auto& problem : c.inconsistencies)
            line ("  inconsistent: " + problem);
    }

    line ("Buses");

    for (auto& b : buses)
        line (juce::String (b.isInput ? "  input  \"" : "  output \"") + b.name + "\": " + b.currentLayout
              + "   default " + b.defaultLayout + (b.enabledByDefault ? ", enabled" : ", disabled"));

    line ("  main layouts accepted: " + acceptedLayouts.joinIntoString (", "));
    line ("Parameters");

    for (auto& p : parameters)
    {
        // The numeric id is printed in every case, so a parameter whose string id is unknown can
        // still be addressed by it.
        line ("  [" + juce::String (p.index) + "] " + (p.stringId.isNotEmpty() ? p.stringId : juce::String ("(no JUCE id)"))
              + "   VST3 id " + juce::String (p.vstId) + "   \"" + p.name + "\""
              + (p.label.isNotEmpty() ? "   unit \"" + p.label + "\"" : juce::String())
              + (p.isBypass ? (p.isClientBypass ? "   BYPASS (added by JUCE's client)" : "   BYPASS") : ""));
        // A step count of 0 means a continuous parameter in VST3. Otherwise it is one less than
        // the number of values, so an on/off switch shows 1.
        line ("      range \"" + p.minimumText + "\" .. \"" + p.maximumText + "\""
              + "   steps " + (p.stepCount == 0 ? juce::String ("continuous") : juce::String (p.stepCount))
              + "   default \"" + p.defaultText + "\" (normalised " + juce::String (p.defaultNormalised, 6)
              + ")   flags " + describeFlags (p.flags));
    }

    line ("Value texts: " + juce::String (valueTexts.textsRead) + " read across the ranges and around zero, "
          + juce::String (valueTexts.signedZeros.size()) + " parameters with a signed zero"
          + (valueTexts.signedZeros.isEmpty() ? juce::String() : " (" + valueTexts.signedZeros.joinIntoString (", ") + ")"));
    line ("Latency: " + juce::String (latencySamples) + " samples   tail: " + juce::String (tailSeconds) + " s");
    line ("Programs: " + juce::String (programs.size()) + (programs.isEmpty() ? juce::String() : " (" + programs.joinIntoString (", ") + ")")
          + "   through JUCE's hosting: " + juce::String (hostedProgramCount));
    return s;
}
