/*
 * Runs a sound file or a generated signal through a module in blocks, writes the result as a WAV
 * file and checks its peaks if asked. Most options are checked before the module is loaded.
 * Parameter values and automation are set up before processing, and a callback moves the transport
 * and the automations ahead of each block. The audio buffer is processed in place, so anything
 * needed from the input has to be measured earlier. The file is written before the checks, which
 * leaves it there to inspect when one of them fails.
 */
#include "BlockRunner.h"
#include "Commands.h"
#include "CommandSupport.h"
#include "MidiFeed.h"
#include "Signals.h"
#include "Transport.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{
    /** A parameter moving linearly in plain value from one value to another over the run. */
    struct Automation
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        // Evenly spaced over the whole run, the first entry being the start value and the last the
        // end value.
        std::vector<float> normalisedSteps;   // precomputed on the message thread
    };

    // Splits at the first "=" and then at the first ":", so "id=-6:0" moves the parameter from -6
    // to 0. The values are plain ones, not normalised.
    Automation parseAutomation (const ParameterTable& table, const juce::String& text)
    {
        const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto range = text.fromFirstOccurrenceOf ("=", false, false);

        if (id.isEmpty() || ! range.containsChar (':'))
            throw UsageError ("--automate needs id=from:to, got \"" + text + "\"");

        const auto& row = table.find (id);
        const auto from = Arguments::parseDouble (range.upToFirstOccurrenceOf (":", false, false), "--automate " + id);
        const auto to = Arguments::parseDouble (range.fromFirstOccurrenceOf (":", false, false), "--automate " + id);

        Automation automation { row.parameter, {} };
        constexpr int numSteps = 1024;

        // Includes both ends, which makes 1025 entries: going from 0 to 10, entry 512 is 5 and
        // entry 1024 is 10. Each is converted on its own, because a skewed parameter that moves
        // linearly in plain value does not do so in normalised value.
        for (int i = 0; i <= numSteps; ++i)
            automation.normalisedSteps.push_back ((float) table.toNormalised (row, from + (to - from) * i / numSteps));

        return automation;
    }

    /** Gives the audio the number of channels asked for: copies a mono input, drops extra channels. */
    juce::AudioBuffer<float> withChannels (const juce::AudioBuffer<float>& audio, int numChannels)
    {
        juce::AudioBuffer<float> result (numChannels, audio.getNumSamples());

        // Channels beyond the source repeat its last one: mono fills both sides of a stereo
        // result, and stereo widened to four becomes left, right, right, right. The source needs
        // at least one channel.
        for (int c = 0; c < numChannels; ++c)
            result.copyFrom (c, 0, audio, juce::jmin (c, audio.getNumChannels() - 1), 0, audio.getNumSamples());

        return result;
    }

    /** Where a channel's largest magnitude lies, from a given sample on. */
    int findPeak (const juce::AudioBuffer<float>& audio, int channel, int from = 0)
    {
        const auto* samples = audio.getReadPointer (channel);
        const auto* end = samples + audio.getNumSamples();
        // The position counts from the start of the channel, not from the given sample. The first
        // of several equal peaks wins, so silence gives the value of from.
        return (int) (std::max_element (samples + from, end, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - samples);
    }

    /** Checks each --expect-peak-at [CHANNEL:]SAMPLE; returns how many are off by more than the tolerance. */
    int checkPeaks (const juce::AudioBuffer<float>& audio, const juce::StringArray& expectations, int tolerance, int from)
    {
        int failures = 0;

        for (const auto& text : expectations)
        {
            // "1:480" means sample 480 of channel 1, and a plain "480" means channel 0. With a
            // tolerance of 2, peaks from 478 to 482 pass.
            const auto hasChannel = text.containsChar (':');
            const auto channel = hasChannel ? Arguments::parseInt (text.upToFirstOccurrenceOf (":", false, false), "--expect-peak-at") : 0;
            const auto expected = Arguments::parseInt (hasChannel ? text.fromFirstOccurrenceOf (":", false, false) : text, "--expect-peak-at");

            if (channel < 0 || channel >= audio.getNumChannels())
                throw UsageError ("--expect-peak-at: the output has no channel " + juce::String (channel));

            const auto peak = findPeak (audio, channel, from);

            if (std::abs (peak - expected) > tolerance)
            {
                std::cerr << "channel " << channel << ": the peak is at sample " << peak << ", expected " << expected
                          << " (+-" << tolerance << ")" << std::endl;
                // Goes on after a mismatch, so one run reports all the wrong positions.
                ++failures;
            }
        }

        return failures;
    }
}

int runProcess (const Arguments& arguments)
{
    // The two are equal when both or neither are given, so one comparison rejects both mistakes.
    if (arguments.hasOption ("--in") == arguments.hasOption ("--signal"))
        throw UsageError ("give exactly one of --in and --signal");

    if (! arguments.hasOption ("--out"))
        throw UsageError ("--out is required");

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.getOption ("--out"));
    const auto blockSize = arguments.getInt ("--block", 512);

    if (blockSize < 1 || blockSize > 65536)
        throw UsageError ("--block must be between 1 and 65536");

    double sampleRate = arguments.getDouble ("--rate", 48000.0);
    // Stays empty, with no channels, when the input is generated.
    juce::AudioBuffer<float> audio;

    if (arguments.hasOption ("--in"))
    {
        double fileRate = 0.0;
        audio = Signals::readFile (juce::File::getCurrentWorkingDirectory().getChildFile (arguments.getOption ("--in")), fileRate);

        // The file's own rate is used unless --rate overrides it. An override changes the rate the
        // module is told, not the samples.
        if (! arguments.hasOption ("--rate"))
            sampleRate = fileRate;
        else if (! juce::approximatelyEqual (fileRate, sampleRate))
            std::cerr << "note: the input is at " << fileRate << " Hz and is processed as " << sampleRate << " Hz without resampling\n";
    }

    // A mono file defaults to mono. Everything else, including a generated signal, defaults to
    // stereo.
    const auto numChannels = arguments.getInt ("--channels", audio.getNumChannels() == 1 ? 1 : 2);

    if (numChannels != 1 && numChannels != 2)
        throw UsageError ("--channels must be 1 or 2");

    // Checked only now because the rate may come from the file. Written as a negated range so that
    // NaN is rejected too.
    if (! (sampleRate >= 8000.0 && sampleRate <= 768000.0))
        throw UsageError ("--rate must be between 8000 and 768000");

    audio = arguments.hasOption ("--signal") ? Signals::generate (arguments.getOption ("--signal"), sampleRate, numChannels)
                                             : withChannels (audio, numChannels);

    const HostedModule module (CommandSupport::getBundle (arguments));
    const auto instance = module.createInstance();
    BlockRunner::prepare (*instance, sampleRate, blockSize, numChannels);

    // A sidechain hears the input itself; only the main channels are written.
    const auto feedSidechain = arguments.hasFlag ("--sidechain");

    if (feedSidechain)
        BlockRunner::enableFurtherInputs (*instance);

    const ParameterTable table (*instance, module.getProbe());

    for (const auto& assignment : arguments.getAll ("--set"))
    {
        const auto [row, normalised] = table.parseAssignment (assignment);
        // These values are in place before the automations start; a parameter named in both
        // follows its automation once processing begins.
        row->parameter->setValueNotifyingHost ((float) normalised);
    }

    std::vector<Automation> automations;

    for (const auto& text : arguments.getAll ("--automate"))
        automations.push_back (parseAutomation (table, text));

    BlockRunner::settle (*instance);

    const auto transport = createTransport (arguments, sampleRate);
    instance->setPlayHead (transport.get());

    const auto bypassed = arguments.hasFlag ("--bypass");
    const auto total = audio.getNumSamples();
    // Measured here because processing overwrites the buffer.
    const auto inputPeak = audio.getMagnitude (0, total);

    BlockRunner::Plan plan;
    plan.blockSize = blockSize;
    plan.isBypassed = [bypassed] (int) { return bypassed; };

    if (arguments.hasFlag ("--midi"))
        plan.addMidi = [] (int index, int n, juce::MidiBuffer& midi) { MidiFeed::addTo (midi, index, n); };
    plan.beforeBlock = [&] (int start, int numSamples)
    {
        // There may be no transport; the module then has no play head either.
        if (transport != nullptr)
            transport->beginBlock (numSamples);

        for (auto& automation : automations)
        {
            const auto last = (int) automation.normalisedSteps.size() - 1;
            // Maps the block's first sample to a step: with 48000 samples, a block starting at
            // 24064 uses step 513. The value then holds for the whole block, so smaller blocks
            // give finer movement. The product is taken in 64 bits because 1024 times a start
            // beyond about two million overflows an int, and a run of one sample would divide by
            // zero.
            automation.parameter->setValue (automation.normalisedSteps[(size_t) (total > 1 ? (juce::int64) start * last / (total - 1) : 0)]);
        }
    };

    // Room for every input and output channel. The added channels repeat the last input channel,
    // which is what the sidechain hears.
    if (feedSidechain)
        audio = withChannels (audio, juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()));

    BlockRunner::process (*instance, audio, plan);

    // Keeps the content of the first numChannels channels and drops the rest before anything is
    // counted or written.
    if (feedSidechain)
        audio.setSize (numChannels, total, true);

    // Counted now but reported only after the file and the summary are out.
    const auto nonFinite = Signals::countNonFinite (audio);
    Signals::writeWav (outFile, audio, sampleRate);

    std::cout << "processed " << total << " samples x " << numChannels << " channel(s) at " << sampleRate
              << " Hz in blocks of " << blockSize << (bypassed ? " (bypassed)" : "")
              << "; peak in " << juce::Decibels::gainToDecibels (inputPeak) << " dBFS, out "
              << juce::Decibels::gainToDecibels (audio.getMagnitude (0, total)) << " dBFS -> "
              << outFile.getFullPathName() << std::endl;

    // These peaks cover the whole output; --check-from affects only the expectations further down.
    for (int c = 0; c < numChannels; ++c)
        std::cout << "channel " << c << ": peak at sample " << findPeak (audio, c) << std::endl;

    if (nonFinite > 0)
        throw CommandFailure ("the output has " + juce::String (nonFinite) + " non-finite samples");

    const auto checkFrom = arguments.getInt ("--check-from", 0);

    // Also rejects an empty output, where even 0 is not inside.
    if (checkFrom < 0 || checkFrom >= total)
        throw UsageError ("--check-from must lie inside the output's " + juce::String (total) + " samples");

    if (arguments.hasOption ("--expect-peak-below"))
    {
        const auto limit = Arguments::parseDouble (arguments.getOption ("--expect-peak-below"), "--expect-peak-below");
        // The floor of -200 dB replaces JUCE's default of -100, so that limits below -100 dBFS can
        // still be met by silence.
        const auto peak = juce::Decibels::gainToDecibels (audio.getMagnitude (checkFrom, total - checkFrom), -200.0f);

        // A peak equal to the limit fails, and so does a comparison with NaN.
        if (! (peak < limit))
            throw CommandFailure ("the output peaks at " + juce::String (peak, 1) + " dBFS, not below " + juce::String (limit, 1) + " dBFS");
    }

    if (const auto failures = checkPeaks (audio, arguments.getAll ("--expect-peak-at"), arguments.getInt ("--peak-tolerance", 0), checkFrom); failures > 0)
        throw CommandFailure (juce::String (failures) + " peak position(s) differ");

    return 0;
}
