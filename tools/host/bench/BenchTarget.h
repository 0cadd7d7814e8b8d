#pragma once

#include "Arguments.h"

#include <memory>

/** One plug-in set up for a benchmark: stereo in and out at a fixed rate and block size. */
class BenchTarget
{
public:
    virtual ~BenchTarget() = default;

    /** What runs, for the report: format, name and how it is wired. */
    virtual juce::String describe() const = 0;

    /** Processes one block of two channels; in and out never alias. */
    virtual void process (const float* const* input, float* const* output, int numSamples) = 0;
};

/** Opens a VST3 bundle (.vst3), a LADSPA library (.so in a ladspa folder or with --label) or a
    CLAP bundle (.clap) for 48 kHz-style stereo benchmarking; --set id=value assignments are
    applied. Throws CommandFailure or UsageError. */
std::unique_ptr<BenchTarget> openBenchTarget (const juce::File& file, const Arguments& arguments, double sampleRate, int blockSize);
