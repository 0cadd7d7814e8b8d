/*
 * Runs the reverb's signal path in chunks: guarded input through a pre-delay into one or two
 * tanks, then wet filters and width, then ducking, mix and output gain. prepare() sizes everything
 * for a sample rate and ends in reset(); process() returns early until that has happened. Within a
 * chunk, readControls, feedTanks, runTanks, filterWet and publishMeters run in this order, handing
 * their results on through the arrays of the shared chunk member. A change of character or size
 * crossfades between two tanks, and a change of pre-delay crossfades between two read positions.
 */
#include "ReverbEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Reverb
{

namespace
{
    constexpr double rampSeconds = 0.02;
    constexpr double bypassRampSeconds = 0.005;
    constexpr double preDelayFadeSeconds = 0.03;
    constexpr double tankFadeSeconds = 0.25;
    constexpr int coefficientInterval = 16;
    constexpr double levelRecordsPerSecond = 200.0;
    constexpr Frame::DuckerSettings duckerSettings { 0.01, 0.3, ReverbEngine::maxDuckDb, ReverbEngine::duckFullDepthLevel };

    /** A snapshot value clamped to its range; non-finite reads as the fallback. */
    float clampedOr (float v, float lo, float hi, float fallback) noexcept
    {
        // std::clamp passes NaN through, hence the finite test first.
        return std::isfinite (v) ? std::clamp (v, lo, hi) : fallback;
    }

    /** Rounds half to even, clamped to lo..hi. */
    int roundedIndex (float v, int lo, int hi) noexcept
    {
        if (! std::isfinite (v))
            return lo;

        // The inner clamp bounds the value before rounding, the outer one applies the real range.
        // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
        return (int) std::clamp (std::nearbyint (std::clamp (v, -1.0e6f, 1.0e6f)), (float) lo, (float) hi);
    }

    /** An input sample as the engine hears it: finite and within +-32. */
    constexpr Frame::InputGuard inputGuard { ReverbEngine::inputLimit };
}

// Does the sizing work ahead of process(). The flag stays false until all parts are ready, and has
// to be true before reset(), which otherwise returns without doing anything.
void ReverbEngine::prepare (double hostRate, const ParameterSnapshot& snapshot, Frame::Simd::Level level)
{
    prepared = false;
    kernels = reverbKernels().pick (level);
    // A finite rate below the range is raised to its floor; a non-finite one falls back.
    sampleRate = Frame::guardSampleRate (std::max (hostRate, minSampleRate), minSampleRate, maxSampleRate);

    // reset() looks up a configuration through get(), which does not check for an empty table, so
    // the table must be built first.
    table.build (sampleRate);

    for (auto& tank : tanks)
        tank.prepare (sampleRate, level);

    for (auto& line : preDelayLines)
        line.prepare ((int) (0.251 * sampleRate) + 8);

    ramps.prepare (sampleRate, rampSeconds);
    bypassFade.prepare (sampleRate, bypassRampSeconds);
    ducker.prepare (sampleRate, duckerSettings);
    // These lengths are divisors or loop steps later, so each is at least one sample.
    preDelayFadeLength = std::max (1, (int) (preDelayFadeSeconds * sampleRate));
    tankFadeLength = std::max (1, (int) (tankFadeSeconds * sampleRate));
    // At 48 kHz this is 240 samples per level record; at 44.1 kHz 220.5 is cut to 220.
    meterInterval = std::max (1, (int) (sampleRate / levelRecordsPerSecond));

    prepared = true;
    reset (snapshot);
}

// Starts from silence with the snapshot's settings in force. The filter poles come last because
// they are computed from the ramps' current values.
void ReverbEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    if (! prepared)
        return;

    clear();
    updateTargets (snapshot, false);
    selectConfiguration (snapshot, true);

    ramps.reset();
    bypassFade.reset (snapshot[bypassIndex] >= 0.5f);
    // NaN equals nothing, itself included, so the next readControls() refills every control array
    // whatever the ramps hold.
    steadyValues.fill (std::numeric_limits<float>::quiet_NaN());
    steadyBypass = std::numeric_limits<float>::quiet_NaN();

    preDelayTarget = preDelayOld = preDelayNew = preDelayFromSnapshot (snapshot);
    preDelayFade = 0;
    coefficientCounter = 0;
    meterCounter = 0;
    inputPeakMax = wetPeakMax = duckDbMax = 0.0f;
    // No clamped corner frequency is negative, so the following call cannot take its early return
    // and must compute the poles.
    coefficientsHighpassHz = coefficientsLowpassHz = -1.0f;
    updateFilterCoefficients (ramps[highpassRamp].getCurrent(), ramps[lowpassRamp].getCurrent());
}

// Turns user units into what the signal path uses: percentages become fractions (width up to 1.5)
// and decibels become a gain. The position in the list decides which ramp receives a value, so it
// has to follow the ramp indices. A non-finite setting falls back to its lowest value, or to 0 dB
// for the output.
void ReverbEngine::updateTargets (const ParameterSnapshot& s, bool hostBypass) noexcept
{
    ramps.setTargets ({
        clampedOr (s[decayIndex], 0.2f, 12.0f, 0.2f),
        clampedOr (s[earlyLateIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[dampingIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[highpassIndex], 20.0f, 2000.0f, 20.0f),
        clampedOr (s[lowpassIndex], 1000.0f, 20000.0f, 1000.0f),
        clampedOr (s[modulationIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[widthIndex] * 0.01f, 0.0f, 1.5f, 0.0f),
        clampedOr (s[duckIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        clampedOr (s[mixIndex] * 0.01f, 0.0f, 1.0f, 0.0f),
        Frame::dbToGain (clampedOr (s[outputDbIndex], -24.0f, 12.0f, 0.0f)),
    });
    bypassFade.setBypassed (hostBypass || s[bypassIndex] >= 0.5f);
}

std::pair<int, int> ReverbEngine::configurationIndex (const ParameterSnapshot& s) noexcept
{
    return { roundedIndex (s[characterIndex], 0, numCharacters - 1), roundedIndex (s[sizeIndex], 0, numSizes - 1) };
}

// Immediate mode puts the configuration into both tanks and cancels any crossfade. Otherwise the
// idle tank receives the new configuration and a crossfade towards it begins.
void ReverbEngine::selectConfiguration (const ParameterSnapshot& snapshot, bool immediate) noexcept
{
    const auto [c, k] = configurationIndex (snapshot);
    const auto& chosen = table.get (c, k);

    if (immediate)
    {
        tankFade = 0;
        activeTank = 0;
        tanks[0].setConfiguration (chosen);
        tanks[1].setConfiguration (chosen);
        return;
    }

    // A change during a crossfade is not queued. process() calls this for every block, so the
    // latest snapshot is compared again once the fade has ended, and intermediate settings are
    // skipped.
    if (tankFade != 0)
        return;

    const auto& current = tanks[(size_t) activeTank].getConfiguration();

    if (current.character == c && current.sizeIndex == k)
        return;

    tanks[(size_t) (1 - activeTank)].setConfiguration (chosen);
    tankFade = tankFadeLength;
}

// While a crossfade runs this is the incoming tank, so the published tap times already show the
// new space.
const ReverbConfiguration& ReverbEngine::heardConfiguration() const noexcept
{
    return tanks[(size_t) (tankFade > 0 ? 1 - activeTank : activeTank)].getConfiguration();
}

// Empties all that holds signal: tanks, pre-delay lines, ducker and wet filters. The flag lets
// feedTanks() do this once per bypass instead of for each bypassed sample.
void ReverbEngine::clear() noexcept
{
    for (auto& tank : tanks)
        tank.clear();

    for (auto& line : preDelayLines)
        line.clear();

    ducker.reset();

    for (auto* filter : { &highpassFilters, &lowpassFilters })
        for (auto& channel : *filter)
            channel.reset();

    cleared = true;
}

void ReverbEngine::setPreDelayTarget (double samples) noexcept
{
    preDelayTarget = samples;

    if (preDelayFade == 0 && std::abs (samples - preDelayNew) > 0.01)
    {
        preDelayFade = preDelayFadeLength;
        preDelayOld = preDelayNew;
        preDelayNew = samples;
    }
}

// The result is in samples and may be fractional: 10 ms at 44.1 kHz is 441, and the maximum of 250
// ms is 11025.
double ReverbEngine::preDelayFromSnapshot (const ParameterSnapshot& snapshot) const noexcept
{
    return (double) clampedOr (snapshot[predelayIndex], 0.0f, 250.0f, 0.0f) * sampleRate * 0.001;
}

// Keeps the lowpass at least 10% above the highpass and both below half the sample rate. At 48
// kHz, 2000 Hz and 1000 Hz become 2000 and 2200. The upper limits respect the spacing too, since
// 1.1 x 0.4 = 0.44 is below 0.45.
WetFilterCorners ReverbEngine::wetFilterCorners (double highpassHz, double lowpassHz, double fs) noexcept
{
    const auto hp = std::min (highpassHz, 0.4 * fs);
    return { hp, std::min (0.45 * fs, std::max (lowpassHz, 1.1 * hp)) };
}

void ReverbEngine::updateFilterCoefficients (float highpassHz, float lowpassHz) noexcept
{
    // The poles only follow the settings: unchanged settings keep them.
    if (highpassHz == coefficientsHighpassHz && lowpassHz == coefficientsLowpassHz)
        return;

    coefficientsHighpassHz = highpassHz;
    coefficientsLowpassHz = lowpassHz;
    corners = wetFilterCorners (highpassHz, lowpassHz, sampleRate);
    const auto highpassPole = Frame::onePoleFromFrequency<float> (corners.highpass, sampleRate);
    const auto lowpassPole = Frame::onePoleFromFrequency<float> (corners.lowpass, sampleRate);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        highpassFilters[ch].setPole (highpassPole);
        lowpassFilters[ch].setPole (lowpassPole);
    }
}

// Must be called before x is written to the line, because read (1.0) is expected to return the
// previous sample.
float ReverbEngine::preDelayedSample (int channel, float x) noexcept
{
    const auto& line = preDelayLines[(size_t) channel];
    const auto valueAt = [&line, x] (double position)
    {
        const auto whole = std::floor (position);

        // Below one sample of delay the newer neighbour is x itself, which is not in the line yet.
        // A position of 0.25 gives 0.75 x plus 0.25 of the previous sample.
        if (whole == 0.0)
        {
            const auto f = (float) (position - whole);
            return (1.0f - f) * x + f * line.read (1.0);
        }

        return line.read (position);
    };

    // Runs from 0, all old position, when the counter is full, towards 1 as it counts down; with
    // no fade only the new position is read.
    const auto q = preDelayFade == 0 ? 1.0f : 1.0f - (float) preDelayFade / (float) preDelayFadeLength;
    const auto newValue = valueAt (preDelayNew);
    return q >= 1.0f ? newValue : Frame::crossfade (valueAt (preDelayOld), newValue, q);
}

// Fills the chunk's control, bypass and input arrays and derives the duck gain. It has to run
// first, since the later stages read these arrays.
void ReverbEngine::readControls (int start, int numSamples, float* const* channels, bool stereoIn) noexcept
{
    // A ramp at rest whose chunk array already holds its value throughout has nothing to write.
    for (size_t k = 0; k < (size_t) numRamps; ++k)
    {
        // Taken before fill(), which may bring the ramp to its end. Such a chunk still holds
        // moving values, so it must not be marked as steady; the next one, at rest from its start,
        // is.
        const auto resting = ! ramps[k].isRamping();

        if (resting && steadyValues[k] == ramps[k].getTarget())
            continue;

        ramps.fill (k, chunk.ramps[k].data(), numSamples);
        steadyValues[k] = resting ? ramps[k].getTarget() : std::numeric_limits<float>::quiet_NaN();

        // Fills the rest of the array too, so a later, longer chunk can rely on the steady value
        // without writing.
        if (resting)
            std::fill (chunk.ramps[k].begin() + numSamples, chunk.ramps[k].end(), steadyValues[k]);
    }

    // The same scheme as for the ramps, with the weight kept as the complement of the bypass
    // amount.
    if (bypassFade.isFading() || ! (steadyBypass == bypassFade.getAmount()))
    {
        const auto resting = ! bypassFade.isFading();
        bypassFade.fill (chunk.bypass.data(), numSamples);

        for (size_t j = 0; j < (size_t) numSamples; ++j)
            chunk.weight[j] = 1.0f - chunk.bypass[j];

        steadyBypass = resting ? bypassFade.getAmount() : std::numeric_limits<float>::quiet_NaN();

        if (resting)
        {
            std::fill (chunk.bypass.begin() + numSamples, chunk.bypass.end(), steadyBypass);
            std::fill (chunk.weight.begin() + numSamples, chunk.weight.end(), 1.0f - steadyBypass);
        }
    }

    // process() writes its output into the same channel buffers, so the dry signal has to be
    // copied before that happens.
    inputGuard.process (channels[0] + start, chunk.inLeft.data(), numSamples);

    if (stereoIn)
        inputGuard.process (channels[1] + start, chunk.inRight.data(), numSamples);
    else
        std::copy_n (chunk.inLeft.begin(), numSamples, chunk.inRight.begin());

    // Serves both as the ducker's key and as the input level of the meters.
    for (size_t j = 0; j < (size_t) numSamples; ++j)
        chunk.inputPeak[j] = Frame::Ducker::keyOf (chunk.inLeft[j], chunk.inRight[j]);

    // A local copy keeps the envelope in a register: the chunk's arrays could alias the member.
    auto follower = ducker;

    for (size_t j = 0; j < (size_t) numSamples; ++j)
    {
        chunk.duckGain[j] = follower.process (chunk.inputPeak[j], chunk.ramps[duckRamp][j]);
        chunk.duckDb[j] = follower.getDepthDb();
    }

    // Without the copy back, the envelope would start each chunk from the same old state.
    ducker = follower;
}

// Writes the input into the pre-delay lines and the delayed signal into the tank inputs, by blocks
// where possible and otherwise by samples. Going into full bypass is handled here as well.
void ReverbEngine::feedTanks (int numSamples, const ParameterSnapshot& snapshot) noexcept
{
    // Processing at rest with one read position the chunk does not reach into: the lines are
    // read and written a chunk at a time, with the same values sample by sample would give.
    if (bypassFade.isProcessing() && preDelayFade == 0)
    {
        const auto position = preDelayLines[0].position (preDelayNew);

        // Reading the whole block before writing it works only if no read needs a sample of this
        // block. With a delay of 30, sample 40 would need sample 10, which is not written yet.
        // Both lines are written in step, so one position serves both.
        if (position.whole >= numSamples)
        {
            cleared = false;
            preDelayLines[0].readBlock (position, chunk.tankInLeft.data(), numSamples);
            preDelayLines[1].readBlock (position, chunk.tankInRight.data(), numSamples);
            preDelayLines[0].writeBlock (chunk.inLeft.data(), numSamples);
            preDelayLines[1].writeBlock (chunk.inRight.data(), numSamples);
            return;
        }
    }

    for (size_t j = 0; j < (size_t) numSamples; ++j)
    {
        const auto weight = chunk.weight[j];

        if (weight > 0.0f)
        {
            cleared = false;

            const auto xL = chunk.inLeft[j];
            const auto xR = chunk.inRight[j];
            // The weight scales what enters the tank, while the line stores the unscaled input.
            // Each read comes before its write, as preDelayedSample() requires.
            chunk.tankInLeft[j] = preDelayedSample (0, xL) * weight;
            preDelayLines[0].write (xL);
            chunk.tankInRight[j] = preDelayedSample (1, xR) * weight;
            preDelayLines[1].write (xR);

            if (preDelayFade > 0 && --preDelayFade == 0)
            {
                // The fade is over. If the target moved meanwhile, the next fade starts from the
                // position just reached, so steady knob movement becomes a chain of complete
                // fades.
                preDelayOld = preDelayNew;

                if (std::abs (preDelayTarget - preDelayNew) > 0.01)
                {
                    preDelayFade = preDelayFadeLength;
                    preDelayNew = preDelayTarget;
                }
            }
        }
        else if (! cleared)
        {
            // The first sample at zero weight wipes the old tail, so it does not return when
            // bypass ends. Configuration and pre-delay can jump to their latest values here
            // without a fade, as the tanks are silent.
            clear();
            selectConfiguration (snapshot, true);
            preDelayOld = preDelayNew = preDelayTarget;
            preDelayFade = 0;
        }
    }
}

// Renders the active tank and, during a crossfade, the other one from the same input, blending
// them into tankLeft and tankRight.
void ReverbEngine::runTanks (int numSamples) noexcept
{
    // The bypass weight is constant over a chunk of more than one sample.
    if (! (chunk.weight[0] > 0.0f))
    {
        // feedTanks() leaves the tank inputs unwritten when the weight is zero, so they must not
        // be processed; silence is supplied instead.
        std::fill_n (chunk.tankLeft.begin(), numSamples, 0.0f);
        std::fill_n (chunk.tankRight.begin(), numSamples, 0.0f);
        return;
    }

    const TankControls controls { chunk.ramps[decayRamp].data(), chunk.ramps[dampingRamp].data(),
                                  chunk.ramps[modulationRamp].data(), chunk.ramps[lateBalanceRamp].data() };
    tanks[(size_t) activeTank].processBlock (chunk.tankLeft.data(), chunk.tankRight.data(), chunk.tankInLeft.data(),
                                             chunk.tankInRight.data(), numSamples, controls, sampleRate);

    if (tankFade == 0)
        return;

    // A crossfade never outlasts the chunk: the chunk ends where it does.
    tanks[(size_t) (1 - activeTank)].processBlock (chunk.otherLeft.data(), chunk.otherRight.data(), chunk.tankInLeft.data(),
                                                   chunk.tankInRight.data(), numSamples, controls, sampleRate);

    for (size_t j = 0; j < (size_t) numSamples; ++j)
    {
        // With a fade of 12000 samples z starts at 0, is 0.5 after 6000 samples and ends just
        // below 1. The roles then swap, and the incoming tank continues alone.
        const auto z = 1.0f - (float) tankFade / (float) tankFadeLength;
        chunk.tankLeft[j] = Frame::crossfade (chunk.tankLeft[j], chunk.otherLeft[j], z);
        chunk.tankRight[j] = Frame::crossfade (chunk.tankRight[j], chunk.otherRight[j], z);

        if (--tankFade == 0)
            activeTank = 1 - activeTank;
    }
}

// Applies highpass, lowpass and stereo width to the wet signal in place. The counter carries over
// between calls, so the spacing of pole updates does not depend on chunk sizes.
void ReverbEngine::filterWet (int numSamples) noexcept
{
    for (int start = 0; start < numSamples;)
    {
        // The poles follow the ramps every coefficientInterval samples; between, local copies of
        // the filters keep their states in registers.
        if (coefficientCounter == coefficientInterval - 1)
        {
            // Starting at -1 makes the next run up to 16 samples long, after which the counter is
            // back at 15. It also keeps run above zero, so the loop always advances.
            coefficientCounter = -1;
            updateFilterCoefficients (chunk.ramps[highpassRamp][(size_t) start], chunk.ramps[lowpassRamp][(size_t) start]);
        }

        const auto run = std::min (numSamples - start, coefficientInterval - 1 - coefficientCounter);
        auto highpasses = highpassFilters;
        auto lowpasses = lowpassFilters;

        for (size_t j = (size_t) start; j < (size_t) (start + run); ++j)
        {
            const auto wetLeft = lowpasses[0].process (highpasses[0].processHighpass (chunk.tankLeft[j]));
            const auto wetRight = lowpasses[1].process (highpasses[1].processHighpass (chunk.tankRight[j]));
            const auto mid = (wetLeft + wetRight) * 0.5f;
            // Width scales only the difference of the channels: 0 gives mono, 1 leaves them as
            // they are. At 1.5, left 1 and right 0 become 1.25 and -0.25.
            const auto side = (wetLeft - wetRight) * 0.5f * chunk.ramps[widthRamp][j];
            chunk.tankLeft[j] = mid + side;
            chunk.tankRight[j] = mid - side;
        }

        highpassFilters = highpasses;
        lowpassFilters = lowpasses;
        coefficientCounter += run;
        start += run;
    }
}

// Collects maxima over meterInterval samples, however the chunks fall: with an interval of 240 and
// chunks of 100, the third chunk is split into 40 and 60. Returns the wet peak of this chunk
// alone, for the block's level display.
float ReverbEngine::publishMeters (int numSamples, ReverbBus& bus, bool publishing) noexcept
{
    auto chunkWetMax = 0.0f;

    for (int start = 0; start < numSamples;)
    {
        const auto run = std::min (numSamples - start, meterInterval - meterCounter);
        const auto runWetMax = std::max (kernels->largestMagnitude (chunk.tankLeft.data() + start, run),
                                         kernels->largestMagnitude (chunk.tankRight.data() + start, run));
        inputPeakMax = std::max (inputPeakMax, kernels->largestMagnitude (chunk.inputPeak.data() + start, run));
        duckDbMax = std::max (duckDbMax, kernels->largestMagnitude (chunk.duckDb.data() + start, run));

        wetPeakMax = std::max (wetPeakMax, runWetMax);
        chunkWetMax = std::max (chunkWetMax, runWetMax);
        meterCounter += run;
        start += run;

        if (meterCounter >= meterInterval)
        {
            // The interval restarts even when nothing is published, so an editor opened later does
            // not receive a maximum gathered over a long time.
            meterCounter = 0;

            if (publishing)
                bus.levelFifo.push ({ inputPeakMax, wetPeakMax, duckDbMax });

            inputPeakMax = wetPeakMax = duckDbMax = 0.0f;
        }
    }

    return chunkWetMax;
}

// Works in place on the channel buffers: inputs are read from them and outputs written over them.
// Settings are taken once per block, and the ramps smooth the steps between blocks.
void ReverbEngine::process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                            const ParameterSnapshot& snapshot, ReverbBus& bus, bool hostBypass) noexcept
{
    if (! prepared || channels == nullptr || numInputs < 1 || numOutputs < 1 || numSamples < 0)
        return;

    updateTargets (snapshot, hostBypass);
    // Read after updateTargets(), so a bypass released in this block already counts. While fully
    // bypassed, configuration and pre-delay are set directly, as there is no wet sound to fade.
    const auto fullyInactive = bypassFade.isBypassed();
    selectConfiguration (snapshot, fullyInactive);

    const auto& taps = heardConfiguration().earlyTapsLeft;

    // Tap positions are in samples: 480 at 48 kHz is shown as 10 ms.
    for (size_t n = 0; n < (size_t) numEarlyTaps; ++n)
        bus.earlyTapMs[n].exchange ((float) (taps[n] * 1000.0 / sampleRate));

    const auto preDelay = preDelayFromSnapshot (snapshot);

    if (fullyInactive)
    {
        preDelayTarget = preDelayOld = preDelayNew = preDelay;
        preDelayFade = 0;
    }
    else
    {
        setPreDelayTarget (preDelay);
    }

    const auto stereoIn = numInputs > 1;
    const auto stereoOut = numOutputs > 1;
    const auto publishing = bus.editorOpen.load() != 0;
    float* const left = channels[0];
    float* const right = stereoOut || stereoIn ? channels[1] : nullptr;
    // In the order input 1, input 2, output 1, output 2; channels that are absent stay at 0.
    std::array<float, 4> blockPeaks {};
    float blockWetMax = 0.0f;
    float duckDb = 0.0f;

    for (int start = 0; start < numSamples;)
    {
        // While the bypass ramp moves, a sample may stop or start the tanks: go one at a time.
        auto count = bypassFade.isFading() ? 1 : std::min (numSamples - start, maxChunk);

        // Ending the chunk with the crossfade lets runTanks() swap the tanks exactly at a chunk
        // boundary.
        if (tankFade > 0)
            count = std::min (count, tankFade);

        readControls (start, count, channels, stereoIn);
        feedTanks (count, snapshot);
        runTanks (count);

        filterWet (count);
        const auto* wetLeft = chunk.tankLeft.data();
        const auto* wetRight = chunk.tankRight.data();
        const auto* inLeft = chunk.inLeft.data();
        const auto* inRight = chunk.inRight.data();

        // Taken after the filters and width but before ducking, mix and output gain, and only
        // while an editor is open to drain the queue.
        if (publishing)
            for (size_t j = 0; j < (size_t) count; ++j)
                bus.scope.push ({ wetLeft[j], wetRight[j], inLeft[j], inRight[j] });

        // Gain, mix and bypass arrays are shared by both channels; for the right one only the wet
        // and dry pointers are exchanged.
        OutputSignals signals { wetLeft, inLeft, chunk.duckGain.data(), chunk.ramps[mixRamp].data(),
                                chunk.ramps[outputGainRamp].data(), chunk.bypass.data() };
        float* const outLeft = left + start;

        if (stereoOut)
        {
            float* const outRight = right + start;
            kernels->mixOutput (signals, outLeft, count);
            signals.wet = wetRight;
            signals.dry = inRight;
            kernels->mixOutput (signals, outRight, count);
            blockPeaks[3] = std::max (blockPeaks[3], kernels->largestMagnitude (outRight, count));
        }
        else
        {
            // Averaging instead of summing keeps equal left and right signals at their own level.
            for (size_t j = 0; j < (size_t) count; ++j)
                chunk.monoWet[j] = (wetLeft[j] + wetRight[j]) * 0.5f;

            signals.wet = chunk.monoWet.data();
            kernels->mixOutput (signals, outLeft, count);
        }

        blockPeaks[0] = std::max (blockPeaks[0], kernels->largestMagnitude (inLeft, count));
        blockPeaks[2] = std::max (blockPeaks[2], kernels->largestMagnitude (outLeft, count));

        if (stereoIn)
            blockPeaks[1] = std::max (blockPeaks[1], kernels->largestMagnitude (inRight, count));

        blockWetMax = std::max (blockWetMax, publishMeters (count, bus, publishing));
        // The depth at the last sample of the block is what the status line shows, unlike the
        // level records, which hold maxima.
        duckDb = chunk.duckDb[(size_t) count - 1];
        start += count;
    }

    bus.duckDb.exchange (duckDb);
    bus.wetLevel.exchange (blockWetMax);
    bus.spaceTransition.exchange (tankFade > 0);
    Frame::mergePeaks (bus, blockPeaks);
}

} // namespace Reverb
