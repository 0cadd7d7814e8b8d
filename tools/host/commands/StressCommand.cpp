/*
 * Feeds a module hostile audio and hostile parameter values and fails if an output sample is not
 * finite. runStress prepares the same instance again for each combination of sample rate,
 * supported layout and block pattern. hostileInput builds the audio, and a BlockRunner::Plan
 * carries the callbacks that choose block sizes, set parameters, switch bypass and add MIDI. A run
 * adds at most one entry to the failure list, which is reported after the last run.
 */
#include "BlockRunner.h"
#include "Commands.h"
#include "CommandSupport.h"
#include "MidiFeed.h"
#include "Signals.h"
#include "Transport.h"

#include <iostream>
#include <limits>

namespace
{
    constexpr double sampleRates[] { 44100.0, 48000.0, 96000.0 };
    // None of these may exceed maxBlockSize, the size the module is prepared for; the last one
    // equals it.
    constexpr int fixedBlockSizes[] { 1, 7, 33, 511, 4096 };
    constexpr int maxBlockSize = 4096;

    /** Input values that real-time code must survive, one run of each per segment. */
    constexpr float hostileValues[] {
        // The three tiny values below are subnormal, under about 1.18e-38. 1.0e30 is finite but
        // overflows once squared, as 1.0e60 is beyond the float maximum of about 3.4e38.
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        1.0e-39f, -1.0e-42f, std::numeric_limits<float>::denorm_min(),
        1.0e30f, -1.0e30f,
        std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
    };

    /** Noise with runs of hostile values and single hostile samples scattered through it. */
    juce::AudioBuffer<float> hostileInput (int numChannels, int numSamples, juce::int64 seed)
    {
        auto audio = Signals::noise (numChannels, numSamples, 0.5f, seed);
        juce::Random random (seed);
        const auto numValues = (int) std::size (hostileValues);
        // Two segments per value let noise and hostile runs alternate, so the module gets ordinary
        // input between runs. With 16384 samples and 10 values a segment is 819 samples: the first
        // value fills 819 to 1637 and the last one ends at 16379.
        const auto segment = juce::jmax (1, numSamples / (2 * numValues));

        // The clamp to the last sample matters below 20 samples, where segment is raised to 1 and
        // the later runs would start past the end.
        for (int v = 0; v < numValues; ++v)
            for (int c = 0; c < numChannels; ++c)
                for (int i = 0; i < segment; ++i)
                    audio.setSample (c, juce::jmin (numSamples - 1, (2 * v + 1) * segment + i), hostileValues[v]);

        // For 16384 samples this makes 168 single hits, shared among the channels. Positions may
        // repeat or fall inside a run.
        for (int n = 0; n < numSamples / 97; ++n)
            audio.setSample (random.nextInt (numChannels), random.nextInt (numSamples), hostileValues[random.nextInt (numValues)]);

        return audio;
    }

    /** What the parameters are set to before a block: all at minimum, maximum, NaN or random. */
    float parameterValueFor (int blockIndex, juce::Random& random)
    {
        // Four successive blocks go through the four cases. random is drawn from in the last case
        // alone, so its sequence advances once every four blocks.
        switch (blockIndex % 4)
        {
            case 0:  return 0.0f;
            case 1:  return 1.0f;
            case 2:  return std::numeric_limits<float>::quiet_NaN();
            default: return random.nextFloat();
        }
    }
}

// Returns 0 when the output stayed finite in every run and throws CommandFailure otherwise, after
// the remaining runs have finished.
int runStress (const Arguments& arguments)
{
    const auto seconds = arguments.getDouble ("--seconds", 0.1);
    const HostedModule module (CommandSupport::getBundle (arguments));
    const auto instance = module.createInstance();
    const ParameterTable table (*instance, module.getProbe());
    const auto parameters = table.getNonBypassRows();

    juce::Array<int> layouts;

    // Mono is tried first, so layouts.getFirst() below is mono wherever the module accepts it.
    for (const auto numChannels : { 1, 2 })
        if (BlockRunner::supportsChannels (*instance, numChannels))
            layouts.add (numChannels);

    if (layouts.isEmpty())
        throw CommandFailure ("the module accepts neither mono nor stereo main buses");

    // MIDI comes with a playing transport that loops back now and then; a sidechain is fed the
    // same hostile audio as the main input.
    const auto feedMidi = arguments.hasFlag ("--midi");

    if (arguments.hasFlag ("--sidechain"))
    {
        // The further inputs are enabled once, after a first prepare. The runs prepare the
        // instance again and then read its total channel counts to size their buffers.
        BlockRunner::prepare (*instance, sampleRates[0], maxBlockSize, layouts.getFirst());
        BlockRunner::enableFurtherInputs (*instance);
    }

    juce::Random random (1234);
    juce::StringArray failures;
    int runs = 0;

    for (const auto sampleRate : sampleRates)
    {
        for (const auto numChannels : layouts)
        {
            // The loop goes one step past the array: the extra index stands for random block sizes
            // and makes six patterns.
            for (int sizeIndex = 0; sizeIndex <= (int) std::size (fixedBlockSizes); ++sizeIndex)
            {
                const bool randomSizes = sizeIndex == (int) std::size (fixedBlockSizes);
                const auto blockSize = randomSizes ? 0 : fixedBlockSizes[sizeIndex];
                // The floor of four largest blocks lets even blocks of 4096 meet all four
                // parameter cases. At the default 0.1 seconds it decides at every rate, since
                // 96000 Hz would give just 9600 samples against 16384.
                const auto numSamples = juce::jmax (4 * maxBlockSize, (int) (seconds * sampleRate));

                BlockRunner::prepare (*instance, sampleRate, maxBlockSize, numChannels);
                // The buffer is input and output at once, so it is as wide as the widest of these
                // counts. runs goes up here, and the new number seeds both this audio and
                // blockRandom below.
                auto audio = hostileInput (juce::jmax (numChannels, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                          numSamples, ++runs);
                juce::Random blockRandom (runs);

                BlockRunner::Plan plan;
                plan.blockSize = blockSize;

                // blockSize is 0 in this case and the callback supplies 1 to 4096 instead. It
                // refers to blockRandom, which has to outlive the process call.
                if (randomSizes)
                    plan.nextBlockSize = [&blockRandom] (int) { return 1 + blockRandom.nextInt (maxBlockSize); };

                int blockIndex = 0;
                plan.beforeBlock = [&] (int, int)
                {
                    // One value goes to every listed parameter, so they reach their extremes
                    // together. blockIndex starts at 0 in each run, while random continues from
                    // run to run.
                    const auto value = parameterValueFor (blockIndex++, random);

                    for (auto* row : parameters)
                        row->parameter->setValue (value);
                };
                // The first bypassed block is index 15. With 16384 samples, blocks of 511 reach
                // indices 15 and 31, while blocks of 4096 end at index 3 and run without bypass.
                plan.isBypassed = [] (int index) { return index % 16 == 15; };

                Transport transport (sampleRate);

                if (feedMidi)
                {
                    transport.addChange ({ 40, Transport::ChangeKind::position, 0.0 });
                    transport.addChange ({ 90, Transport::ChangeKind::playing, 0.0 });
                    transport.addChange ({ 100, Transport::ChangeKind::playing, 1.0 });
                    instance->setPlayHead (&transport);
                    plan.addMidi = [&transport] (int index, int n, juce::MidiBuffer& midi)
                    {
                        transport.beginBlock (n);
                        MidiFeed::addTo (midi, index, n);
                    };
                }

                BlockRunner::process (*instance, audio, plan);
                // transport is local to this iteration, so the instance must drop its pointer
                // before the scope ends.
                instance->setPlayHead (nullptr);

                // Only the outputs count: channels after them carry a sidechain's input as it was fed.
                const juce::AudioBuffer<float> outputs (audio.getArrayOfWritePointers(),
                                                        juce::jmin (audio.getNumChannels(), instance->getTotalNumOutputChannels()),
                                                        audio.getNumSamples());

                if (const auto bad = Signals::countNonFinite (outputs); bad > 0)
                    failures.add (juce::String (bad) + " non-finite output samples at " + juce::String (sampleRate) + " Hz, "
                                  + (numChannels == 1 ? "mono" : "stereo") + ", blocks of "
                                  + (randomSizes ? juce::String ("random size") : juce::String (blockSize)));
            }
        }

        // Leave the parameters finite for the next rate's first block.
        for (auto* row : parameters)
            row->parameter->setValue ((float) row->defaultNormalised);
    }

    // With both layouts this comes to 2 x 3 x 6 = 36 runs. The number of rates is written out in
    // the text and has to follow sampleRates.
    std::cout << "stress: " << runs << " runs (" << layouts.size() << " layout(s) x 3 rates x "
              << std::size (fixedBlockSizes) + 1 << " block patterns" << (feedMidi ? ", with MIDI" : "")
              << (arguments.hasFlag ("--sidechain") ? ", with a sidechain" : "") << ")" << std::endl;

    for (auto& f : failures)
        std::cerr << "  " << f << std::endl;

    if (! failures.isEmpty())
        throw CommandFailure (juce::String (failures.size()) + " of " + juce::String (runs) + " runs produced non-finite output");

    std::cout << "stress: every output sample is finite" << std::endl;
    return 0;
}
