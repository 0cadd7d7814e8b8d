#include "ReverbTank.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Reverb
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr int gainInterval = 32;
    constexpr double rightAllpassStretch = 1.037;
    constexpr double crossTapStretch = 1.017;
    constexpr double goldenPhase = 0.61803398875;

    /** One stage of the transform: pairs span apart become their sum and difference. */
    template <size_t span>
    void butterflies (std::array<float, numLines>& y) noexcept
    {
        for (size_t block = 0; block < (size_t) numLines; block += 2 * span)
            for (size_t p = block; p < block + span; ++p)
            {
                const auto a = y[p];
                const auto b = y[p + span];
                y[p] = a + b;
                y[p + span] = a - b;
            }
    }

    /** Unnormalised fast Walsh-Hadamard transform of 16 values in place. */
    void hadamard16 (std::array<float, numLines>& y) noexcept
    {
        butterflies<1> (y);
        butterflies<2> (y);
        butterflies<4> (y);
        butterflies<8> (y);
    }
}

void ReverbTank::prepare (double fs)
{
    for (auto& line : lines)
        line.prepare ((int) (0.42 * fs) + 8);

    for (auto& line : earlyLines)
        line.prepare ((int) (0.5 * fs) + 8);

    for (auto& channel : allpassLines)
        for (auto& line : channel)
            line.prepare ((int) (0.06 * fs) + 8);

    clear();
}

void ReverbTank::setConfiguration (const ReverbConfiguration& newConfiguration) noexcept
{
    configuration = newConfiguration;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& taps = ch == 0 ? configuration.earlyTapsLeft : configuration.earlyTapsRight;

        for (size_t n = 0; n < taps.size(); ++n)
        {
            ownTaps[ch][n] = earlyLines[ch].position (taps[n]);
            crossTaps[ch][n] = earlyLines[1 - ch].position (crossTapStretch * taps[n]);
        }

        for (size_t m = 0; m < (size_t) numAllpasses; ++m)
            allpassTaps[ch][m] = allpassLines[ch][m].position (configuration.allpassLengths[m] * (ch == 0 ? 1.0 : rightAllpassStretch));
    }

    const auto c = (unsigned) configuration.character;

    for (unsigned n = 0; n < (unsigned) numLines; ++n)
    {
        feedbackSource[n] = (int) ((5 * n + 3 * c) % (unsigned) numLines);
        feedbackGain[n] = (std::popcount ((c + 1) & n) & 1) != 0 ? -0.25f : 0.25f;
    }

    clear();
}

void ReverbTank::clear() noexcept
{
    for (auto& line : lines)
        line.clear();

    for (auto& line : earlyLines)
        line.clear();

    for (auto& channel : allpassLines)
        for (auto& line : channel)
            line.clear();

    dampingStates.fill (0.0f);
    lowGains.fill (0.0f);
    highGains.fill (0.0f);
    gainCounter = 0;

    for (size_t n = 0; n < lfoPhases.size(); ++n)
    {
        const auto p = (double) (n + 1) * goldenPhase;
        lfoPhases[n] = p - std::floor (p);
    }
}

void ReverbTank::updateGains (float decaySeconds, float damping) noexcept
{
    const auto low = (double) decaySeconds;
    const auto high = std::max (0.02, (1.0 - 0.9 * (double) damping) * low);

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        lowGains[n] = (float) std::exp (configuration.decayExponents[n] / low);
        highGains[n] = (float) std::exp (configuration.decayExponents[n] / high);
    }
}

void ReverbTank::syncOscillators (double fs) noexcept
{
    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        lfoSin[n] = std::sin (twoPi * lfoPhases[n]);
        lfoCos[n] = std::cos (twoPi * lfoPhases[n]);
        stepSin[n] = std::sin (twoPi * lineModulationRates[n] / fs);
        stepCos[n] = std::cos (twoPi * lineModulationRates[n] / fs);
    }
}

void ReverbTank::process (float& outLeft, float& outRight, float inLeft, float inRight, float decaySeconds,
                          float damping, float modulation, double fs, float lateBalance) noexcept
{
    if (gainCounter == 0)
    {
        updateGains (decaySeconds, damping);
        syncOscillators (fs);
    }

    gainCounter = (gainCounter + 1) % gainInterval;

    const std::array<float, 2> input { inLeft, inRight };
    std::array<float, 2> early {};
    std::array<float, 2> diffused {};

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& own = earlyLines[ch];
        const auto& other = earlyLines[1 - ch];
        float sum = 0.0f;

        for (size_t n = 0; n < 12; ++n)
        {
            const auto cross = other.read (crossTaps[ch][n]);
            sum += configuration.earlyGains[n] * (0.8f * own.read (ownTaps[ch][n]) + ((n & 1) == 0 ? 0.2f : -0.2f) * cross);
        }

        early[ch] = sum;
        auto v = input[ch];

        for (size_t m = 0; m < (size_t) configuration.allpassCount; ++m)
        {
            auto& line = allpassLines[ch][m];
            const auto r = line.read (allpassTaps[ch][m]);
            const auto y = r - configuration.allpassCoefficient * v;
            line.write (v + configuration.allpassCoefficient * y);
            v = y;
        }

        diffused[ch] = v;
    }

    earlyLines[0].write (inLeft);
    earlyLines[1].write (inRight);

    std::array<float, numLines> y {};
    float lateLeft = 0.0f, lateRight = 0.0f;
    const auto depthSamples = (double) configuration.modulationDepth * fs * (double) modulation;
    const auto g = configuration.dampingCoefficient;

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        lfoPhases[n] += lineModulationRates[n] / fs;

        if (lfoPhases[n] >= 1.0)
            lfoPhases[n] -= 1.0;

        // sin (2 pi phase) by one rotation step; exact values are restored every 32 samples.
        const auto s = lfoSin[n] * stepCos[n] + lfoCos[n] * stepSin[n];
        lfoCos[n] = lfoCos[n] * stepCos[n] - lfoSin[n] * stepSin[n];
        lfoSin[n] = s;

        const auto w = lines[n].read (configuration.lineLengths[n] + s * depthSamples);
        lateLeft += (n & 1) != 0 ? -0.25f * w : 0.25f * w;
        lateRight += (n & 2) != 0 ? -0.25f * w : 0.25f * w;

        const auto v = (w - dampingStates[n]) * g;
        const auto low = dampingStates[n] + v;
        dampingStates[n] = low + v;
        y[n] = lowGains[n] * low + highGains[n] * (w - low);
    }

    hadamard16 (y);

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        const auto injected = ((n & 4) != 0 ? -diffused[0] : diffused[0]) + ((n & 8) != 0 ? -diffused[1] : diffused[1]);
        lines[n].write (feedbackGain[n] * y[(size_t) feedbackSource[n]] + 0.25f * injected);
    }

    outLeft = lateLeft * lateBalance + (1.0f - lateBalance) * early[0];
    outRight = lateRight * lateBalance + (1.0f - lateBalance) * early[1];
}

} // namespace Reverb
