/*
 * Drives small per-sample blocks in three ways: ten ramps in one bank, the same ten through JUCE's
 * smoothed values, and a chain of guard, delay, ducker and fade. The two ramp runs share
 * targetsFor and the same ramp time, so their figures compare directly. All objects keep their
 * state between iterations, and a block counter outside the timed loop drives the changes of
 * target and bypass.
 */
#include "BenchmarkSupport.h"

#include "frame/dsp/DryWet.h"
#include "frame/dsp/Ducker.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/RampBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// The frame's per-sample blocks at 48 kHz stereo in 512-sample blocks: what every engine pays
// for its ramps, input guard, dry alignment, bypass fade and ducker.
namespace
{
constexpr size_t numRamps = 10;

/** Ten ramps that keep moving: a new target every block. */
std::array<float, numRamps> targetsFor (int64_t iteration)
{
    std::array<float, numRamps> t {};
    // Targets run from 0 to 0.6 in steps of 0.1. At iteration 0, ramp 6 gets 0.6 and ramp 7 gets
    // 0; one block later ramp 6 drops to 0 and ramp 7 rises to 0.1, so no ramp keeps its target.
    for (size_t k = 0; k < numRamps; ++k)
        t[k] = (float) ((iteration + (int64_t) k) % 7) * 0.1f;
    return t;
}

void frameRampBankOfTen (benchmark::State& state)
{
    Frame::RampBank<numRamps> ramps;
    ramps.prepare (Bench::sampleRate, 0.02);
    std::array<float, numRamps> values {};
    int64_t iteration = 0;

    for (auto _ : state)
    {
        ramps.setTargets (targetsFor (iteration++));
        for (int i = 0; i < Bench::blockSize; ++i)
        {
            ramps.next (values);
            // Used for every sample, here and in the JUCE version, so that the compiler can't drop
            // intermediate values and both loops carry the same overhead.
            benchmark::DoNotOptimize (values);
        }
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (frameRampBankOfTen);

void juceSmoothedValuesOfTen (benchmark::State& state)
{
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, numRamps> ramps;
    // 0.02 s at 48 kHz is 960 samples, longer than a 512-sample block, so each new target arrives
    // while the last ramp is still moving.
    for (auto& r : ramps)
        r.reset (Bench::sampleRate, 0.02);
    std::array<float, numRamps> values {};
    int64_t iteration = 0;

    for (auto _ : state)
    {
        const auto targets = targetsFor (iteration++);
        for (size_t k = 0; k < numRamps; ++k)
            ramps[k].setTargetValue (targets[k]);

        for (int i = 0; i < Bench::blockSize; ++i)
        {
            for (size_t k = 0; k < numRamps; ++k)
                values[k] = ramps[k].getNextValue();
            benchmark::DoNotOptimize (values);
        }
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (juceSmoothedValuesOfTen);

void frameGuardAlignFadeAndDuck (benchmark::State& state)
{
    const Frame::InputGuard guard { 32.0f };
    Frame::DryDelay dry;
    dry.prepare (2, 512);
    dry.setLatency (61);
    Frame::BypassFade fade;
    fade.prepare (Bench::sampleRate);
    Frame::Ducker ducker;
    ducker.prepare (Bench::sampleRate, {});
    Bench::StereoBlock block;
    int64_t iteration = 0;

    for (auto _ : state)
    {
        auto* const* channels = block.refresh();
        // Bypass flips every 50 blocks: off for iterations 0 to 49, on for 50 to 99. That is about
        // 0.53 s of audio in each state, so the run covers both steady states and the fades
        // between them.
        fade.setBypassed ((iteration++ / 50) % 2 == 1);

        // The guard finishes the whole block first, so the delay and the ducker key below read
        // samples it has already handled.
        for (int c = 0; c < 2; ++c)
            guard.process (channels[c], Bench::blockSize);

        for (int i = 0; i < Bench::blockSize; ++i)
        {
            const auto l = dry.process (0, channels[0][i]), r = dry.process (1, channels[1][i]);
            // The key comes from the undelayed input, so it has to be read before the writes below
            // replace these samples.
            const auto duck = ducker.process (Frame::Ducker::keyOf (channels[0][i], channels[1][i]), 0.5f);
            const auto b = fade.next();
            // The processed side is the delayed sample at half gain times the duck, so it is
            // already in time with the dry sample it is faded against.
            channels[0][i] = Frame::BypassFade::apply (0.5f * l * duck, l, b);
            channels[1][i] = Frame::BypassFade::apply (0.5f * r * duck, r, b);
        }

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (frameGuardAlignFadeAndDuck);
}
