#pragma once

// A Tubevane processor as the tests drive it: its remembered-cabinet file and factory folder in a
// temporary folder (the factory cabinets written there), prepared at a rate, with helpers to
// run blocks and wait for its jobs.

#include "IrFixtures.h"

#include "effects/reamp/tubevane/FactoryCabinets.h"
#include "effects/reamp/tubevane/Processor.h"

#include <cstdlib>

namespace TubevaneTest
{

/** Keeps every processor of the test program, the default-constructed ones included, away from
    the user's own remembered cabinet. */
inline const bool configurationIsolated = [] {
   #if JUCE_LINUX || JUCE_BSD
    static const TemporaryFolder config ("TubevaneConfig");
    setenv ("XDG_CONFIG_HOME", config.folder.getFullPathName().toRawUTF8(), 1);
   #endif
    return true;
}();

/** The seven factory cabinets' bytes, synthesised once. */
inline const std::vector<juce::MemoryBlock>& factoryCabinetBytes()
{
    static const auto bytes = [] {
        std::vector<juce::MemoryBlock> all;

        for (int i = 0; i < Tubevane::FactoryCabinets::count; ++i)
            all.push_back (Tubevane::FactoryCabinets::wavFile (i));

        return all;
    }();

    return bytes;
}

/** A temporary home for one processor: factory folder (filled unless asked not to) and the file
    that remembers the last cabinet. */
struct ProcessorHome
{
    TemporaryFolder temp;
    juce::File factory = temp.folder.getChildFile ("IRs/Tubevane");
    juce::File lastCabinet = temp.folder.getChildFile ("config/Velmora/Tubevane/last-cabinet.txt");

    explicit ProcessorHome (bool withFactory = true)
    {
        factory.createDirectory();

        if (withFactory)
            for (int i = 0; i < Tubevane::FactoryCabinets::count; ++i)
                temp.write (juce::String ("IRs/Tubevane/") + Tubevane::FactoryCabinets::curves[(size_t) i].fileName, factoryCabinetBytes()[(size_t) i]);
    }

    juce::String remembered() const { return lastCabinet.existsAsFile() ? lastCabinet.loadFileAsString() : juce::String(); }
};

/** A processor prepared at a rate for 512-sample blocks (not prepared at all for rate 0). */
struct ProcessorRig
{
    static constexpr double unprepared = 0.0;

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<ProcessorHome> home;
    std::unique_ptr<Tubevane::Processor> processor;
    juce::MidiBuffer midi;

    explicit ProcessorRig (double rate = 48000.0, bool withFactory = true, const std::function<void (ProcessorHome&)>& beforeConstruction = {})
        : home (std::make_unique<ProcessorHome> (withFactory))
    {
        if (beforeConstruction)
            beforeConstruction (*home);

        processor = std::make_unique<Tubevane::Processor> (home->lastCabinet, home->factory);

        if (rate != unprepared)
            processor->prepareToPlay (rate, 512);
    }

    Tubevane::Processor& p() { return *processor; }

    void setRaw (std::string_view id, float value)
    {
        processor->core.parameters.getRawParameterValue (juce::String (id.data(), id.size()))->store (value);
    }

    /** Runs one block of a steady test signal and returns it. */
    juce::AudioBuffer<float> run (int length = 512, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, length);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, 0.25f * (float) (c + 1) * std::sin (0.01f * (float) (i + counter)));

        counter += length;
        processor->processBlock (buffer, midi);
        return buffer;
    }

    /** Runs the jobs to their end and a block, so that a rig they prepared is adopted. */
    void settle()
    {
        processor->waitForJobs();
        run (64);
    }

    std::vector<float> values()
    {
        std::vector<float> result;

        for (auto* parameter : processor->getParameters())
            result.push_back (parameter->getValue());

        return result;
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        return block;
    }

    juce::var saveDocument() { return juce::JSON::parse (save().toString()); }

    void load (const juce::String& text) { processor->setStateInformation (text.toRawUTF8(), (int) text.getNumBytesAsUTF8()); }
    void load (const juce::var& document) { load (Tubevane::RigDocument::toText (document)); }

    int counter = 0;
};

/** A deep copy of a parsed document, so that each case edits its own. */
inline juce::var copyOf (const juce::var& document) { return juce::JSON::parse (juce::JSON::toString (document)); }

} // namespace TubevaneTest
