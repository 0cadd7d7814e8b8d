/*
 * Measures how many seconds of stereo audio a plug-in gets through per second of CPU time.
 * runBench checks the options, opens the target and sends a warm-up second through it, then times
 * the runs and prints each one and their median. One NoiseFeed serves the warm-up and the runs, so
 * its read position and output peak carry over from one to the next.
 */
#include "Commands.h"
#include "Signals.h"
#include "bench/BenchTarget.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace
{
    // Counts the calling thread's time alone, so waiting and work done on other threads are left
    // out. The value has meaning only as the difference of two readings on the same thread.
    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    /** Feeds a second of looping stereo noise through the target block by block. */
    class NoiseFeed
    {
    public:
        NoiseFeed (double sampleRate, int blockSize)
            : noise (Signals::noise (2, (int) sampleRate, juce::Decibels::decibelsToGain (-12.0f))),
              output (2, blockSize)
        {
        }

        /** Processes audio until the given number of samples has passed; returns the CPU seconds it took. */
        double run (BenchTarget& target, juce::int64 numSamples, int blockSize)
        {
            const auto start = threadCpuSeconds();

            for (juce::int64 done = 0; done < numSamples;)
            {
                // A block is cut short at the end of the run or of the noise, since in[] points
                // straight into the noise buffer. At 48000 Hz in blocks of 512, 93 full blocks
                // cover 47616 samples and the 94th has 384.
                const auto n = (int) juce::jmin ((juce::int64) blockSize, numSamples - done,
                                                 (juce::int64) (noise.getNumSamples() - position));
                const float* in[2] { noise.getReadPointer (0, position), noise.getReadPointer (1, position) };
                target.process (in, output.getArrayOfWritePointers(), n);

                // Scans just the n samples of this block, because after a short block the rest of
                // output still holds older audio.
                for (int c = 0; c < 2; ++c)
                    peak = juce::jmax (peak, output.getMagnitude (c, 0, n));
                position = (position + n) % noise.getNumSamples();
                done += n;
            }

            return threadCpuSeconds() - start;
        }

        /** The output's largest magnitude so far, to show that the plug-in produced audio. */
        float getOutputPeak() const noexcept    { return peak; }

    private:
        juce::AudioBuffer<float> noise, output;
        float peak = 0.0f;
        int position = 0;
    };
}

int runBench (const Arguments& arguments)
{
    const auto seconds = arguments.getDouble ("--seconds", 10.0);
    const auto sampleRate = arguments.getDouble ("--rate", 48000.0);
    const auto blockSize = arguments.getInt ("--block", 512);
    const auto runs = arguments.getInt ("--runs", 3);

    if (runs < 1 || runs > 100)
        throw UsageError ("--runs must be between 1 and 100");

    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    if (! (seconds > 0.0 && seconds <= 3600.0))
        throw UsageError ("--seconds must be above 0 and at most 3600");

    if (! (sampleRate >= 8000.0 && sampleRate <= 768000.0) || blockSize < 1 || blockSize > 65536)
        throw UsageError ("--rate must be between 8000 and 768000 and --block between 1 and 65536");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.getPositional (0, "plug-in"));
    const auto target = openBenchTarget (file, arguments, sampleRate, blockSize);
    NoiseFeed feed (sampleRate, blockSize);

    feed.run (*target, (juce::int64) sampleRate, blockSize);   // warm-up: caches, lazy set-up, denormal tails

    const auto numSamples = (juce::int64) (seconds * sampleRate);
    // Taken from the whole number of samples, so the factor fits the audio really processed when
    // seconds * sampleRate has a fraction.
    const auto audioSeconds = (double) numSamples / sampleRate;
    std::vector<double> factors;

    for (int run = 0; run < runs; ++run)
    {
        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto cpu = feed.run (*target, numSamples, blockSize);
        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        // The lower bound avoids a division by zero if the CPU clock did not advance. Ten seconds
        // of audio in 0.05 s of CPU give a factor of 200.
        factors.push_back (audioSeconds / juce::jmax (cpu, 1.0e-9));

        std::cout << target->describe() << ", run " << (run + 1) << ": " << audioSeconds << " s of stereo audio at " << sampleRate
                  << " Hz in blocks of " << blockSize << " took " << juce::String (cpu, 4) << " s of CPU on the processing thread ("
                  << juce::String (wall, 4) << " s wall): factor " << juce::String (factors.back(), 1) << std::endl;
    }

    // Sorting puts the median at size / 2: index 1 of 3 runs, or the upper of the two middle
    // values for an even count, such as index 2 of 4.
    std::sort (factors.begin(), factors.end());
    std::cout << "output peak " << juce::String (juce::Decibels::gainToDecibels (feed.getOutputPeak()), 1) << " dBFS\n"
              << "real-time factor " << juce::String (factors[factors.size() / 2], 1)
              << " (audio seconds per CPU second, median of " << runs << ")" << std::endl;

    if (feed.getOutputPeak() == 0.0f)
        throw CommandFailure ("the plug-in produced only silence");

    return 0;
}
