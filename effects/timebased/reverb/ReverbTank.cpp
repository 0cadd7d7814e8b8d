#include "ReverbTank.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Reverb
{

namespace
{
    constexpr int gainInterval = 32;
    constexpr double rightAllpassStretch = 1.037;
    constexpr double crossTapStretch = 1.017;
    constexpr double goldenPhase = 0.61803398875;

    using Rows = std::array<std::array<float, ReverbTank::maxChunk>, numLines>;

    /** One stage of the transform on every sample: rows span apart become their sum and difference. */
    template <size_t span>
    void butterflies (Rows& y, int numSamples) noexcept
    {
        for (size_t block = 0; block < (size_t) numLines; block += 2 * span)
            for (size_t p = block; p < block + span; ++p)
            {
                auto& upper = y[p];
                auto& lower = y[p + span];

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto a = upper[(size_t) i];
                    const auto b = lower[(size_t) i];
                    upper[(size_t) i] = a + b;
                    lower[(size_t) i] = a - b;
                }
            }
    }

    /** Unnormalised fast Walsh-Hadamard transform of the 16 lines, sample by sample, in place. */
    void hadamard16 (Rows& y, int numSamples) noexcept
    {
        butterflies<1> (y, numSamples);
        butterflies<2> (y, numSamples);
        butterflies<4> (y, numSamples);
        butterflies<8> (y, numSamples);
    }
}

void ReverbTank::prepare (double fs)
{
    // Every line is written in step with the others: each gets its own cache stagger.
    int stagger = 0;

    for (auto& line : lines)
        line.prepare ((int) (0.42 * fs) + 8, stagger++);

    for (auto& line : earlyLines)
        line.prepare ((int) (0.5 * fs) + 8, stagger++);

    for (auto& channel : allpassLines)
        for (auto& line : channel)
            line.prepare ((int) (0.06 * fs) + 8, stagger++);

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

    shortestEarlyTap = maxChunk;

    for (const auto* taps : { &ownTaps, &crossTaps })
        for (const auto& channel : *taps)
            for (const auto& tap : channel)
                if (tap.whole >= 1)
                    shortestEarlyTap = std::min (shortestEarlyTap, tap.whole);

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
    gainsValid = false;

    for (size_t n = 0; n < lfoPhases.size(); ++n)
    {
        const auto p = (double) (n + 1) * goldenPhase;
        lfoPhases[n] = p - std::floor (p);
    }
}

void ReverbTank::updateGains (float decaySeconds, float damping) noexcept
{
    // The gains only follow the settings: unchanged settings keep them.
    if (gainsValid && decaySeconds == gainsDecay && damping == gainsDamping)
        return;

    gainsValid = true;
    gainsDecay = decaySeconds;
    gainsDamping = damping;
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
    if (fs != stepRate)
    {
        stepRate = fs;

        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            phaseSteps[n] = lineModulationRates[n] / fs;
            stepSin[n] = std::sin (Frame::twoPi * lineModulationRates[n] / fs);
            stepCos[n] = std::cos (Frame::twoPi * lineModulationRates[n] / fs);
        }
    }

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        lfoSin[n] = std::sin (Frame::twoPi * lfoPhases[n]);
        lfoCos[n] = std::cos (Frame::twoPi * lfoPhases[n]);
    }
}

void ReverbTank::process (float& outLeft, float& outRight, float inLeft, float inRight, float decaySeconds,
                          float damping, float modulation, double fs, float lateBalance) noexcept
{
    processBlock (&outLeft, &outRight, &inLeft, &inRight, 1, { &decaySeconds, &damping, &modulation, &lateBalance }, fs);
}

int ReverbTank::chunkLimit (const float* modulation, int numSamples, double fs) const noexcept
{
    float deepest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        deepest = std::max (deepest, std::abs (modulation[i]));

    // A chunk may only read line samples written before it: the shortest modulated delay bounds it.
    const auto reach = (double) configuration.modulationDepth * fs * (double) deepest;
    const auto shortestLine = *std::min_element (configuration.lineLengths.begin(), configuration.lineLengths.end());
    const auto room = std::min (shortestLine - std::ceil (reach) - 1.0, (double) shortestEarlyTap);
    return room >= 1.0 ? (int) std::min (room, (double) maxChunk) : 1;
}

void ReverbTank::processBlock (float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                               int numSamples, const TankControls& controls, double fs) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        if (gainCounter == 0)
        {
            updateGains (controls.decaySeconds[start], controls.damping[start]);
            syncOscillators (fs);
        }

        const auto window = std::min (numSamples - start, (int) maxChunk);
        const auto count = std::min ({ window, gainInterval - gainCounter, chunkLimit (controls.modulation + start, window, fs) });
        const TankControls chunkControls { controls.decaySeconds + start, controls.damping + start,
                                           controls.modulation + start, controls.lateBalance + start };
        processChunk (outLeft + start, outRight + start, inLeft + start, inRight + start, count, chunkControls, fs);
        gainCounter = (gainCounter + count) % gainInterval;
        start += count;
    }
}

void ReverbTank::processChunk (float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                               int numSamples, const TankControls& controls, double fs) noexcept
{
    earlyReflections (0, numSamples);
    earlyReflections (1, numSamples);
    diffuse (0, inLeft, numSamples);
    diffuse (1, inRight, numSamples);

    earlyLines[0].writeBlock (inLeft, numSamples);
    earlyLines[1].writeBlock (inRight, numSamples);

    readLines (controls.modulation, numSamples, fs);
    hadamard16 (feedback, numSamples);
    writeLines (numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto balance = controls.lateBalance[i];
        outLeft[i] = lateLeft[(size_t) i] * balance + (1.0f - balance) * early[0][(size_t) i];
        outRight[i] = lateRight[(size_t) i] * balance + (1.0f - balance) * early[1][(size_t) i];
    }
}

void ReverbTank::earlyReflections (size_t channel, int numSamples) noexcept
{
    const auto& own = earlyLines[channel];
    const auto& other = earlyLines[1 - channel];
    auto& sum = early[channel];
    std::fill_n (sum.begin(), numSamples, 0.0f);

    for (size_t n = 0; n < 12; ++n)
    {
        own.readBlock (ownTaps[channel][n], tapOwn.data(), numSamples);
        other.readBlock (crossTaps[channel][n], tapCross.data(), numSamples);
        const auto gain = configuration.earlyGains[n];
        const auto crossGain = (n & 1) == 0 ? 0.2f : -0.2f;

        for (size_t i = 0; i < (size_t) numSamples; ++i)
            sum[i] += gain * (0.8f * tapOwn[i] + crossGain * tapCross[i]);
    }
}

void ReverbTank::diffuse (size_t channel, const float* input, int numSamples) noexcept
{
    auto& v = diffused[channel];
    std::copy_n (input, numSamples, v.begin());
    const auto coefficient = configuration.allpassCoefficient;

    for (size_t m = 0; m < (size_t) configuration.allpassCount; ++m)
    {
        auto& line = allpassLines[channel][m];
        const auto tap = allpassTaps[channel][m];

        for (size_t i = 0; i < (size_t) numSamples; ++i)
        {
            const auto y = line.read (tap) - coefficient * v[i];
            line.write (v[i] + coefficient * y);
            v[i] = y;
        }
    }
}

void ReverbTank::readLines (const float* modulation, int numSamples, double fs) noexcept
{
    const auto count = (size_t) numSamples;

    // Modulated delays, sample by sample across all lines so that the oscillators run side by
    // side; local copies let the compiler keep them in vector registers.
    auto phase = lfoPhases;
    auto sine = lfoSin;
    auto cosine = lfoCos;
    const auto steps = phaseSteps;
    const auto stepS = stepSin;
    const auto stepC = stepCos;
    const auto lengths = configuration.lineLengths;

    for (size_t i = 0; i < count; ++i)
    {
        const auto depthSamples = (double) configuration.modulationDepth * fs * (double) modulation[i];
        auto& delay = delays[i];

        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            const auto advanced = phase[n] + steps[n];
            phase[n] = advanced >= 1.0 ? advanced - 1.0 : advanced;

            // sin (2 pi phase) by one rotation step; exact values are restored every 32 samples.
            const auto s = sine[n] * stepC[n] + cosine[n] * stepS[n];
            cosine[n] = cosine[n] * stepC[n] - sine[n] * stepS[n];
            sine[n] = s;
            delay[n] = lengths[n] + s * depthSamples;
        }
    }

    lfoPhases = phase;
    lfoSin = sine;
    lfoCos = cosine;

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        const auto& line = lines[n];

        for (size_t i = 0; i < count; ++i)
            lineOut[n][i] = line.readAhead (line.position (delays[i][n]), (int) i);
    }

    // Two-band decay, again across all lines at once.
    const auto g = configuration.dampingCoefficient;

    for (size_t i = 0; i < count; ++i)
        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            const auto w = lineOut[n][i];
            const auto v = (w - dampingStates[n]) * g;
            const auto low = dampingStates[n] + v;
            dampingStates[n] = low + v;
            feedback[n][i] = lowGains[n] * low + highGains[n] * (w - low);
        }

    std::fill_n (lateLeft.begin(), numSamples, 0.0f);
    std::fill_n (lateRight.begin(), numSamples, 0.0f);

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        const auto& w = lineOut[n];

        for (size_t i = 0; i < count; ++i)
        {
            lateLeft[i] += (n & 1) != 0 ? -0.25f * w[i] : 0.25f * w[i];
            lateRight[i] += (n & 2) != 0 ? -0.25f * w[i] : 0.25f * w[i];
        }
    }
}

void ReverbTank::writeLines (int numSamples) noexcept
{
    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        const auto& source = feedback[(size_t) feedbackSource[n]];
        const auto gain = feedbackGain[n];
        const auto leftSign = (n & 4) != 0 ? -1.0f : 1.0f;
        const auto rightSign = (n & 8) != 0 ? -1.0f : 1.0f;

        for (size_t i = 0; i < (size_t) numSamples; ++i)
        {
            const auto injected = leftSign * diffused[0][i] + rightSign * diffused[1][i];
            lineIn[i] = gain * source[i] + 0.25f * injected;
        }

        lines[n].writeBlock (lineIn.data(), numSamples);
    }
}

} // namespace Reverb
