/*
 * Checks that the vector kernels of the reverb agree with its plain ones, from the whole engine
 * down to single kernels. The engine test renders one busy scenario per instruction set and
 * compares it with the plain render. The kernel tests pick a table through reverbKernels().pick()
 * and compare it with scalar formulas from the frame library or with known values. Sets the
 * running processor lacks are skipped, so how much is covered depends on the machine.
 */
#include "effects/timebased/reverb/ReverbEngine.h"
#include "effects/timebased/reverb/ReverbKernels.h"

#include "frame/dsp/DryWet.h"
#include "frame/dsp/InputGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Reverb;
using Frame::Simd::Level;

namespace
{
/** The instruction sets this processor runs, plain first. */
std::vector<Level> runnableLevels()
{
    // Works because the levels are ordered: a set is runnable when it is not above bestLevel().
    std::vector<Level> levels;

    for (const auto level : { Level::plain, Level::sse2, Level::avx, Level::avx2 })
        if (level <= Frame::Simd::bestLevel())
            levels.push_back (level);

    return levels;
}

/** A second of work for the whole engine: plate at its smallest size with full, then moving,
    modulation, a pre-delay move, a size change, ducking and a bypass, in 441-sample blocks. */
std::pair<std::vector<float>, std::vector<float>> renderWith (Level level)
{
    // Everything that shapes the signal is fixed here, including the seed, so two renders can
    // differ only through the kernels chosen by level.
    ParameterSnapshot s {};
    const auto base = reverbPresetValues (1);
    std::copy (base.begin(), base.end(), s.begin());
    s[sizeIndex] = 0.0f;
    s[modulationIndex] = 100.0f;

    ReverbEngine engine;
    auto bus = std::make_unique<ReverbBus>();
    engine.prepare (48000.0, s, level);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> left, right;

    for (int block = 0; block < 120; ++block)
    {
        // From block 40 the target jumps with each block, to 80, then 17, then 54, so the
        // modulation ramp never comes to rest.
        s[modulationIndex] = block < 40 ? 100.0f : (float) ((block * 37) % 100);
        s[predelayIndex] = block < 60 ? 35.0f : 80.0f;
        // The fade begun at block 80 lasts 12000 samples, about 27 blocks. The bypass at block 100
        // therefore falls in the middle of it.
        s[sizeIndex] = block < 80 ? 0.0f : 70.0f;
        s[bypassIndex] = block == 100 ? 1.0f : 0.0f;
        std::vector<float> l (441), r (441);

        for (size_t i = 0; i < l.size(); ++i)
        {
            // Twelve loud blocks and then eight silent ones let the level-dependent gain move both
            // ways and expose the tail.
            l[i] = block % 20 < 12 ? noise (random) : 0.0f;
            r[i] = block % 20 < 12 ? noise (random) : 0.0f;
        }

        float* channels[2] { l.data(), r.data() };
        engine.process (channels, 2, 2, 441, s, *bus, false);
        left.insert (left.end(), l.begin(), l.end());
        right.insert (right.end(), r.begin(), r.end());
    }

    return { left, right };
}
}

TEST (ReverbKernels, EveryInstructionSetSoundsTheSame)
{
    // Plain, SSE2 and AVX do the same arithmetic lane by lane; AVX2 fuses multiply-adds, which
    // moves the last bits only.
    const auto reference = renderWith (Level::plain);
    double referencePower = 0.0;

    for (const auto x : reference.first)
        referencePower += (double) x * x;

    // Plain is rendered again too, which shows that the engine repeats itself exactly from one
    // instance to the next.
    for (const auto level : runnableLevels())
    {
        const auto [left, right] = renderWith (level);
        double errorPower = 0.0;
        auto identical = true;

        for (size_t i = 0; i < left.size(); ++i)
        {
            const auto d = (double) left[i] - reference.first[i];
            errorPower += d * d;
            identical = identical && left[i] == reference.first[i] && right[i] == reference.second[i];
        }

        // Without the floor, identical renders would take the logarithm of zero. With it they give
        // a very low but finite figure.
        const auto errorDb = 10.0 * std::log10 (std::max (errorPower, 1.0e-300) / referencePower);
        std::cout << "[ KERNELS  ] " << Frame::Simd::levelName (level) << ": "
                  << (identical ? std::string ("identical to plain") : "difference from plain " + std::to_string (errorDb) + " dB") << "\n";

        // Fused multiply-adds round once where the others round twice, so AVX2 gets a bound: an
        // error power below 1.0e-12 of the reference. The other sets must match bit for bit.
        if (level == Level::avx2)
            EXPECT_LT (errorDb, -120.0);
        else
            EXPECT_TRUE (identical) << Frame::Simd::levelName (level);
    }
}

TEST (ReverbKernels, OutputMixIsTheFrameBlendLaneByLane)
{
    std::mt19937 random (9);
    std::uniform_real_distribution<float> uniform (-2.0f, 2.0f);
    // 37 is four groups of eight and five over, so both the vector loop and the leftover samples
    // are exercised.
    constexpr int size = 37;
    std::vector<float> wet (size), dry (size), duck (size), mix (size), gain (size), bypass (size);
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (int i = 0; i < size; ++i)
    {
        // Puts NaN at 3, 14, 25 and 36 and infinity at 5, 18 and 31, spread over different lanes
        // and into the leftover samples.
        wet[(size_t) i] = i % 11 == 3 ? nan : i % 13 == 5 ? std::numeric_limits<float>::infinity() : uniform (random);
        // The dry signal goes through the input guard first, as it is also what a full bypass puts
        // out.
        dry[(size_t) i] = Frame::guardSample (uniform (random), ReverbEngine::inputLimit);
        duck[(size_t) i] = 0.5f + 0.25f * uniform (random);
        // Exact 0 and 1 are included on purpose, since a blend must return one side unaltered
        // there. The other values lie between them.
        mix[(size_t) i] = i % 7 == 0 ? 0.0f : i % 7 == 1 ? 1.0f : std::abs (uniform (random)) * 0.5f;
        gain[(size_t) i] = std::abs (uniform (random)) * 2.0f;
        bypass[(size_t) i] = i % 5 == 0 ? 0.0f : i % 5 == 1 ? 1.0f : std::abs (uniform (random)) * 0.5f;
    }

    for (const auto level : runnableLevels())
        for (const auto count : { 0, 1, 7, 8, 9, size })
        {
            // The filler value marks untouched output, so a kernel writing past count is caught.
            std::vector<float> out ((size_t) size, -99.0f);
            reverbKernels().pick (level)->mixOutput ({ wet.data(), dry.data(), duck.data(), mix.data(), gain.data(), bypass.data() },
                                                     out.data(), count);

            for (size_t i = 0; i < (size_t) size; ++i)
            {
                // This is the order the kernel has to keep: duck the wet signal, blend, apply the
                // gain, fade to bypass, and only then turn non-finite results into 0. The match is
                // exact for AVX2 too, unlike in the engine test above.
                const auto processed = Frame::mixDryWet (dry[i], wet[i] * duck[i], mix[i]) * gain[i];
                const auto expected = (int) i < count ? Frame::finiteOrZero (Frame::BypassFade::apply (processed, dry[i], bypass[i])) : -99.0f;
                ASSERT_EQ (out[i], expected) << Frame::Simd::levelName (level) << ", count " << count << ", sample " << i;
            }
        }
}

TEST (ReverbKernels, LargestMagnitudeCoversEverySampleAndIgnoresNaN)
{
    std::vector<float> samples (29, 0.25f);
    samples[3] = std::numeric_limits<float>::quiet_NaN();

    for (const auto level : runnableLevels())
    {
        const auto* kernels = reverbKernels().pick (level);

        // The large value visits the positions one by one, so a skipped lane or leftover sample
        // would show. It is negative to prove that the magnitude counts. Position 3 keeps its NaN,
        // which leaves 0.25 as the largest.
        for (size_t at = 0; at < samples.size(); ++at)
        {
            auto v = samples;
            v[at] = at == 3 ? v[at] : -0.75f;
            const auto count = (int) v.size();
            EXPECT_EQ (kernels->largestMagnitude (v.data(), count), at == 3 ? 0.25f : 0.75f) << at;
            // Stopping just before the large value must not see it, which catches reads past
            // count. With a count of 0 the result is 0.
            EXPECT_EQ (kernels->largestMagnitude (v.data(), (int) at), at == 0 ? 0.0f : 0.25f) << at;
        }
    }
}
