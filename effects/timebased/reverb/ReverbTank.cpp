/*
 * Produces one tank's reverb in short chunks, preparing everything the vector kernel needs in a
 * shared state block and leaving the audio arithmetic to that kernel. Storage is allocated first,
 * then a configuration turns delays and gains into tap positions and weights, and after that
 * blocks can run. A block is cut into chunks that stay inside a fixed stretch of samples and below
 * the shortest bounding delay. Decay gains and oscillator starting points are refreshed only where
 * a stretch begins. The position within the stretch survives between calls, so block boundaries do
 * not affect that schedule.
 */
#include "ReverbTank.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Reverb
{

namespace
{
    // Equals the chunk maximum because the per-step sine and cosine tables hold one entry for each
    // sample of a stretch.
    constexpr int gainInterval = maxTankChunk;
    // At 32 samples a stretch this is 8192 samples between fresh sines, which bounds the rounding
    // error that repeated rotation builds up.
    constexpr int resyncStretches = 256;
    constexpr double rightAllpassStretch = 1.037;
    constexpr double crossTapStretch = 1.017;
    constexpr double goldenPhase = 0.61803398875;
}

// Call this before setConfiguration, which derives the modulation reach from the prepared rate; a
// later call with another rate needs the configuration set again.
void ReverbTank::prepare (double fs, Frame::Simd::Level level)
{
    // Every line is written in step with the others: each gets its own cache stagger.
    int stagger = 0;

    for (auto& line : state.lines)
        line.prepare ((int) (0.42 * fs) + 8, stagger++);

    for (auto& line : state.earlyLines)
        line.prepare ((int) (0.5 * fs) + 8, stagger++);

    for (auto& channel : state.allpassLines)
        for (auto& line : channel)
            line.prepare ((int) (0.06 * fs) + 8, stagger++);

    kernels = reverbKernels().pick (level);
    preparedRate = fs;
    // No real rate equals zero, so the next stretch is forced to rebuild the rotation tables.
    stepRate = 0.0;
    clear();
}

void ReverbTank::setConfiguration (const ReverbConfiguration& newConfiguration) noexcept
{
    configuration = newConfiguration;

    // Each line cycles through only the storage its longest read needs (setLength also clears).
    const auto reach = (int) std::ceil ((double) configuration.modulationDepth * preparedRate);
    // Kept so that processBlock can cap the modulation at the depth the line lengths were sized
    // for.
    modulationReach = (float) reach;
    const auto longestTap = std::max (*std::max_element (configuration.earlyTapsLeft.begin(), configuration.earlyTapsLeft.end()),
                                      *std::max_element (configuration.earlyTapsRight.begin(), configuration.earlyTapsRight.end()));

    for (size_t n = 0; n < (size_t) numLines; ++n)
        state.lines[n].setLength ((int) configuration.lineLengths[n] + reach + 4);

    // Each early line serves its own channel's taps and the other channel's stretched ones, so its
    // length follows the longest tap of both channels times the stretch.
    for (auto& line : state.earlyLines)
        line.setLength ((int) std::ceil (crossTapStretch * longestTap) + 4);

    for (size_t m = 0; m < (size_t) numAllpasses; ++m)
        for (auto& channel : state.allpassLines)
            channel[m].setLength ((int) std::ceil (rightAllpassStretch * configuration.allpassLengths[m]) + 4);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        const auto& taps = ch == 0 ? configuration.earlyTapsLeft : configuration.earlyTapsRight;

        for (size_t n = 0; n < taps.size(); ++n)
        {
            auto& tap = state.earlyTaps[ch][n];
            tap.own = state.earlyLines[ch].position (taps[n]);
            tap.cross = state.earlyLines[1 - ch].position (crossTapStretch * taps[n]);

            const auto ownGain = configuration.earlyGains[n] * 0.8f;
            // The cross share alternates in sign from tap to tap: a gain of 0.5 gives 0.4 on the
            // own line and 0.1, then -0.1, on the other.
            const auto crossGain = configuration.earlyGains[n] * ((n & 1) == 0 ? 0.2f : -0.2f);
            // Linear interpolation is folded into the gains: an own gain of 0.4 at fraction 0.25
            // becomes 0.3 for the newer sample and 0.1 for the older.
            tap.ownNewer = ownGain * (1.0f - tap.own.fraction);
            tap.ownOlder = ownGain * tap.own.fraction;
            tap.crossNewer = crossGain * (1.0f - tap.cross.fraction);
            tap.crossOlder = crossGain * tap.cross.fraction;
        }

        for (size_t m = 0; m < (size_t) numAllpasses; ++m)
            state.allpassTaps[ch][m] = state.allpassLines[ch][m].position (configuration.allpassLengths[m]
                                                                           * (ch == 0 ? 1.0 : rightAllpassStretch));
    }

    const auto c = (unsigned) configuration.character;

    for (unsigned n = 0; n < (unsigned) numLines; ++n)
    {
        // Since 5 shares no factor with 16, every line takes a different matrix output; character
        // 1 starts 3, 8, 13, 2.
        state.feedbackSource[n] = (int) ((5 * n + 3 * c) % (unsigned) numLines);
        state.feedbackGain[n] = (std::popcount ((c + 1) & n) & 1) != 0 ? -0.25f : 0.25f;
        state.lineLengths[n] = (float) configuration.lineLengths[n];
    }

    state.allpassCount = configuration.allpassCount;
    state.allpassCoefficient = configuration.allpassCoefficient;
    state.dampingCoefficient = configuration.dampingCoefficient;

    shortestLine = *std::min_element (configuration.lineLengths.begin(), configuration.lineLengths.end());
    shortestEarlyTap = maxChunk;

    // Taps shorter than one whole sample are left out, as counting them would push chunkLimit down
    // to single samples.
    for (const auto& channel : state.earlyTaps)
        for (const auto& tap : channel)
            for (const auto& position : { tap.own, tap.cross })
                if (position.whole >= 1)
                    shortestEarlyTap = std::min (shortestEarlyTap, position.whole);

    clear();
}

void ReverbTank::clear() noexcept
{
    for (auto& line : state.lines)
        line.clear();

    for (auto& line : state.earlyLines)
        line.clear();

    for (auto& channel : state.allpassLines)
        for (auto& line : channel)
            line.clear();

    state.dampingStates.fill (0.0f);
    state.lowGains.fill (0.0f);
    state.highGains.fill (0.0f);
    gainCounter = 0;
    // The gains were just zeroed, so without this unchanged settings would return early from
    // updateGains and leave the tank's decay gains at zero.
    gainsValid = false;
    oscillatorsSynced = false;

    for (size_t n = 0; n < lfoPhases.size(); ++n)
    {
        // Golden-ratio steps spread the starting phases over the cycle without repeats: 0.618,
        // 0.236, 0.854 and so on.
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
    // Damping shortens the high band's decay time: 2 s at damping 0.5 gives 0.55 x 2 = 1.1 s. The
    // floor keeps the divisor below away from zero.
    const auto high = std::max (0.02, (1.0 - 0.9 * (double) damping) * low);

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        state.lowGains[n] = (float) std::exp (configuration.decayExponents[n] / low);
        state.highGains[n] = (float) std::exp (configuration.decayExponents[n] / high);
    }
}

// Must run exactly once per stretch, as each call moves the oscillators on by a whole stretch.
void ReverbTank::startStretch (double fs) noexcept
{
    if (fs != stepRate)
    {
        stepRate = fs;
        oscillatorsSynced = false;

        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            const auto step = lineModulationRates[n] / fs;
            stretchPhases[n] = step * gainInterval;
            stretchSin[n] = std::sin (Frame::twoPi * stretchPhases[n]);
            stretchCos[n] = std::cos (Frame::twoPi * stretchPhases[n]);

            for (size_t j = 0; j < (size_t) gainInterval; ++j)
            {
                // Entry j holds j + 1 steps, so the last sample of a stretch lands on the phase
                // the next one starts from, and no step is skipped or repeated.
                state.stepCos[n][j] = (float) std::cos (Frame::twoPi * step * (double) (j + 1));
                state.stepSin[n][j] = (float) std::sin (Frame::twoPi * step * (double) (j + 1));
            }
        }
    }

    if (! oscillatorsSynced || stretchesSinceSync >= resyncStretches)
    {
        oscillatorsSynced = true;
        stretchesSinceSync = 0;

        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            lfoSin[n] = std::sin (Frame::twoPi * lfoPhases[n]);
            lfoCos[n] = std::cos (Frame::twoPi * lfoPhases[n]);
        }
    }

    ++stretchesSinceSync;

    // The kernels turn each line's phase through the stretch from these by the per-step tables;
    // the next stretch starts a whole stretch's turn further on.
    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        state.sineStart[n] = (float) lfoSin[n];
        state.cosineStart[n] = (float) lfoCos[n];
        // Held apart because the cosine update on the next line still needs the old sine.
        const auto endSin = lfoSin[n] * stretchCos[n] + lfoCos[n] * stretchSin[n];
        lfoCos[n] = lfoCos[n] * stretchCos[n] - lfoSin[n] * stretchSin[n];
        lfoSin[n] = endSin;

        const auto advanced = lfoPhases[n] + stretchPhases[n];
        lfoPhases[n] = advanced >= 1.0 ? advanced - 1.0 : advanced;
    }
}

void ReverbTank::process (float& outLeft, float& outRight, float inLeft, float inRight, float decaySeconds,
                          float damping, float modulation, double fs, float lateBalance) noexcept
{
    processBlock (&outLeft, &outRight, &inLeft, &inRight, 1, { &decaySeconds, &damping, &modulation, &lateBalance }, fs);
}

// Returns how many samples may run at once, judged by the deepest modulation in the whole window
// even if the chunk ends up shorter. With a shortest line of 1200, a reach of 20.3 and a shortest
// tap of 20, the room is min(1178, 20) = 20. It never returns less than 1, so processBlock always
// advances.
int ReverbTank::chunkLimit (const float* modulation, int numSamples, double fs) const noexcept
{
    const auto deepest = kernels->largestMagnitude (modulation, numSamples);

    // A chunk may only read line samples written before it: the shortest modulated delay bounds it.
    const auto reach = (double) configuration.modulationDepth * fs * (double) deepest;
    const auto room = std::min (shortestLine - std::ceil (reach) - 1.0, (double) shortestEarlyTap);
    return room >= 1.0 ? (int) std::min (room, (double) maxChunk) : 1;
}

void ReverbTank::processBlock (float* outLeft, float* outRight, const float* inLeft, const float* inRight,
                               int numSamples, const TankControls& controls, double fs) noexcept
{
    // Before prepare there is no kernel, so the output is silence; a negative count writes
    // nothing.
    if (kernels == nullptr)
    {
        std::fill_n (outLeft, std::max (numSamples, 0), 0.0f);
        std::fill_n (outRight, std::max (numSamples, 0), 0.0f);
        return;
    }

    // Never deeper than the lines were sized for (a rate above the prepared one).
    const auto modulationScale = std::min ((float) ((double) configuration.modulationDepth * fs), modulationReach);

    for (int start = 0; start < numSamples;)
    {
        // Decay and damping are sampled only here, so a change inside a stretch waits for the next
        // one, at most 31 samples later.
        if (gainCounter == 0)
        {
            updateGains (controls.decaySeconds[start], controls.damping[start]);
            startStretch (fs);
        }

        const auto window = std::min (numSamples - start, (int) maxChunk);
        // Stopping at the stretch's end keeps the table offsets in range. With gainCounter at 20
        // and no tighter delay limit, 48 samples run as 12, 32 and 4, leaving the counter at 4.
        const auto count = std::min ({ window, gainInterval - gainCounter, chunkLimit (controls.modulation + start, window, fs) });

        // The chunk's inputs are copied before its outputs are written, so a channel may be
        // processed in place.
        for (size_t i = 0; i < (size_t) count; ++i)
        {
            const auto k = (size_t) start + i;
            state.input[0][i] = inLeft[k];
            state.input[1][i] = inRight[k];
            state.modulationSamples[i] = modulationScale * controls.modulation[k];
            state.lateBalance[i] = controls.lateBalance[k];
        }

        // A chunk of one sample leaves an empty range, which counts as steady.
        state.steadyModulation = std::all_of (state.modulationSamples.begin() + 1, state.modulationSamples.begin() + count,
                                              [first = state.modulationSamples[0]] (float depth) { return depth == first; });

        kernels->tankChunk (state, count, gainCounter);

        std::copy_n (state.output[0].begin(), count, outLeft + start);
        std::copy_n (state.output[1].begin(), count, outRight + start);
        gainCounter = (gainCounter + count) % gainInterval;
        start += count;
    }
}

} // namespace Reverb
