/*
 * Renders audio in chunks of at most 64 samples, steered by ramps whose targets come from one
 * parameter snapshot per block. Each chunk fills the ramp values, splits the input into mid and
 * side, high-passes the side and mixes everything back into left and right. The finished output
 * feeds the peaks, the correlation and the scope. prepare must run before process, because it sets
 * the ramp lengths and the correlation span for the rate.
 */
#include "StereoEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sidefield
{

namespace
{
    // Used on both the split and the join: left 1 and right 0 give mid and side 0.707, which join
    // to 0.5 + 0.5 = 1 and 0.5 - 0.5 = 0.
    constexpr float root2Half = 0.70710677f;
    constexpr double butterworthDamping = 1.4142135623730951;

    /** A non-finite value as 0, written so that loops over it vectorise (NaN fails the compare). */
    inline float finite (float x) noexcept
    {
        return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
    }
}

double StereoEngine::filterFrequency (float monoBelowHz, double rate) noexcept
{
    const auto highest = std::min (0.4 * rate, (double) maxMonoBelowHz);
    // The floor is applied last, so it wins over the rate limit. A NaN frequency also ends at the
    // floor, since both comparisons with it are false.
    return std::max ((double) minMonoBelowHz, std::min ((double) monoBelowHz, highest));
}

StereoEngine::Targets StereoEngine::computeTargets (const ParameterSnapshot& s, double rate, bool hostBypassed) noexcept
{
    Targets t {};
    t[widthRamp] = std::clamp (s[widthIndex] / 100.0f, 0.0f, 2.0f);
    t[lowMonoRamp] = s[lowMonoIndex] > 0.5f ? 1.0f : 0.0f;
    // The tangent is taken once per block and the coefficient itself is ramped, which spares a tan
    // per sample. 500 Hz at 48 kHz gives about 0.0327.
    t[coefficientRamp] = (float) std::tan (Frame::pi * filterFrequency (s[monoBelowIndex], rate) / rate);
    t[balanceRamp] = std::clamp (s[balanceIndex] / 100.0f, -1.0f, 1.0f);
    t[gainRamp] = Frame::dbToGain (std::clamp (s[outputDbIndex], -24.0f, 12.0f));
    t[activeRamp] = hostBypassed || s[bypassIndex] > 0.5f ? 0.0f : 1.0f;

    const auto mode = (int) std::clamp (s[monitorIndex], 0.0f, (float) (numMonitorModes - 1));

    for (int k = 0; k < numMonitorModes; ++k)
        t[firstMonitorRamp + (size_t) k] = k == mode ? 1.0f : 0.0f;

    return t;
}

void StereoEngine::prepare (double rate, const ParameterSnapshot& snapshot) noexcept
{
    sampleRate = Frame::guardSampleRate (rate);

    // sideSection and sideSectionG may stay: the section depends on g alone, and a new rate
    // reaches it through g.
    sideFilter = {};

    // Relies on the order of Ramp: everything before activeRamp takes 20 ms, the bypass and the
    // monitor weights 5 ms.
    for (size_t k = 0; k < numRamps; ++k)
        ramps.prepare (k, sampleRate, k < activeRamp ? parameterRampSeconds : switchRampSeconds);

    // Host bypass is passed as false, so a host that starts bypassed fades to dry once process
    // runs.
    ramps.reset (computeTargets (snapshot, sampleRate, false));
    correlation.prepare (Frame::SpanCorrelation::spanFor (sampleRate));
}

void StereoEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                            Frame::AnalysisBus& bus, bool hostBypassed) noexcept
{
    if (numChannels < 1 || numSamples <= 0)
        return;

    ramps.setTargets (computeTargets (snapshot, sampleRate, hostBypassed));

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    const float* rightIn = right != nullptr ? right : left;
    const auto scopeWanted = bus.editorOpen.load() != 0;

    std::array<float, 4> peaks {};
    bool correlationDone = false;
    std::array<std::array<float, chunkSize>, numRamps> values;
    std::array<float, chunkSize> inL, inR, mid, side, filtered;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto count = std::min (chunkSize, numSamples - start);

        for (size_t k = 0; k < numRamps; ++k)
            ramps.fill (k, values[k].data(), count);

        // Element-wise stages run as loops of their own so the compiler can vectorise them;
        // only the side filter's recursion goes sample by sample.
        for (int i = 0; i < count; ++i)
        {
            // Both inputs are copied before any output is written, since in mono rightIn is left
            // itself. Cleaning them here also keeps NaN out of the filter state.
            inL[(size_t) i] = finite (left[start + i]);
            inR[(size_t) i] = finite (rightIn[start + i]);
            // Two huge finite inputs can still add up to infinity, hence the second check.
            mid[(size_t) i] = finite ((inL[(size_t) i] + inR[(size_t) i]) * root2Half);
            side[(size_t) i] = finite ((inL[(size_t) i] - inR[(size_t) i]) * root2Half);
        }

        // Low mono: the side high-passed twice by Butterworth sections (4th order); the
        // section is worked out again only while its frequency moves.
        for (int i = 0; i < count; ++i)
        {
            const auto g = (double) values[coefficientRamp][(size_t) i];

            // sideSectionG starts at -1, which the tangent of a valid corner cannot equal, so the
            // first sample designs the section.
            if (g != sideSectionG)
            {
                sideSection = Frame::stateVariableSection (Frame::SvfShape::highPass, g, butterworthDamping, 1.0);
                sideSectionG = g;
            }

            // The filter runs even with low mono off, so its state already follows the signal when
            // the ramp brings it in.
            const auto first = Frame::processSection (sideFilter[0], (double) side[(size_t) i], sideSection);
            filtered[(size_t) i] = finite ((float) Frame::processSection (sideFilter[1], first, sideSection));
        }

        const auto* wd = values[widthRamp].data();
        const auto* lm = values[lowMonoRamp].data();
        const auto* b = values[balanceRamp].data();
        const auto* og = values[gainRamp].data();
        const auto* a = values[activeRamp].data();
        const auto* w = values.data() + firstMonitorRamp;

        for (int i = 0; i < count; ++i)
        {
            const auto newSide = finite (wd[i] * (side[(size_t) i] + lm[i] * (filtered[(size_t) i] - side[(size_t) i])));
            // At width 1 without low mono the input is copied exactly, avoiding the rounding of
            // the split and join. The single & keeps the test free of branches.
            const auto passThrough = (wd[i] == 1.0f) & (lm[i] == 0.0f);
            auto l = passThrough ? inL[(size_t) i] : finite (mid[(size_t) i] * root2Half + newSide * root2Half);
            auto r = passThrough ? inR[(size_t) i] : finite (mid[(size_t) i] * root2Half - newSide * root2Half);

            // Balance attenuates the far side and boosts nothing: 0.25 leaves left at 0.75 and
            // right at 1.
            l *= 1.0f - std::max (b[i], 0.0f);
            r *= 1.0f + std::min (b[i], 0.0f);

            const auto m2 = finite ((l + r) * 0.5f);
            const auto s2 = finite ((l - r) * 0.5f);

            const auto yL = w[monitorStereo][(size_t) i] * l + w[monitorMono][(size_t) i] * m2 + w[monitorMid][(size_t) i] * m2
                          + w[monitorSide][(size_t) i] * s2 + w[monitorLeft][(size_t) i] * l + w[monitorRight][(size_t) i] * r;
            const auto yR = w[monitorStereo][(size_t) i] * r + w[monitorMono][(size_t) i] * m2 + w[monitorMid][(size_t) i] * m2
                          + w[monitorSide][(size_t) i] * s2 + w[monitorLeft][(size_t) i] * l + w[monitorRight][(size_t) i] * r;

            const auto outL = finite (inL[(size_t) i] + a[i] * (og[i] * yL - inL[(size_t) i]));
            const auto outR = finite (inR[(size_t) i] + a[i] * (og[i] * yR - inR[(size_t) i]));

            left[start + i] = outL;
            mid[(size_t) i] = outL;  // the outputs take the place of mid and side from here on
            side[(size_t) i] = outR;
        }

        if (right != nullptr)
            std::copy (side.begin(), side.begin() + count, right + start);

        for (int i = 0; i < count; ++i)
        {
            peaks[0] = std::max (peaks[0], std::abs (inL[(size_t) i]));
            peaks[1] = std::max (peaks[1], std::abs (inR[(size_t) i]));
            peaks[2] = std::max (peaks[2], std::abs (mid[(size_t) i]));
            peaks[3] = std::max (peaks[3], std::abs (side[(size_t) i]));
        }

        // The |= calls add for every sample; a short-circuiting || would stop feeding the span
        // once the flag was true.
        for (int i = 0; i < count; ++i)
            correlationDone |= correlation.add (mid[(size_t) i], side[(size_t) i]);

        if (scopeWanted)
            bus.scope.pushBlock (count, [&] (int i, auto& slot) { slot = { mid[(size_t) i], side[(size_t) i], inL[(size_t) i], inR[(size_t) i] }; });
    }

    Frame::mergePeaks (bus, peaks);

    // A block that completes no span leaves the last reading. The value is stored before the
    // flag and the editor reads the flag first, so a flag never comes with an older value.
    if (correlationDone)
    {
        const auto hasSignal = correlation.meanSquare() > silentMeanSquare;
        bus.values[correlationValue].store (hasSignal ? Frame::finiteOrZero (correlation.result()) : 0.0f);
        bus.values[signalValue].store (hasSignal ? 1.0f : 0.0f);
    }
}

} // namespace Sidefield
