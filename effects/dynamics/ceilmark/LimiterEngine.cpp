/*
 * Runs a two-stage lookahead limiter in place on up to two channels, in sub-blocks of at most 128
 * samples. For each sub-block the parameter ramps become per-sample values and the input is
 * guarded, driven and metered; then the two stages run in sequence, a ring supplies the delayed
 * input that lines up with them, and the mix overwrites the audio. Member arrays carry the data
 * between these steps, so their order matters. Until prepare has succeeded, process does nothing.
 */
#include "LimiterEngine.h"
#include "Parameters.h"

#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace Ceilmark
{

namespace
{
    constexpr double rampSeconds = 0.02;
    constexpr double switchSeconds = 0.005;
    const float stageOneMargin = (float) std::pow (10.0, -0.05 / 20.0); // stage one aims 0.05 dB below the ceiling
    const float stageTwoMargin = (float) std::pow (10.0, -0.15 / 20.0); // stage two aims 0.15 dB below it
    constexpr float deltaLevel = 0.2f;            // the delta audition plays 14 dB down
    constexpr auto& ceilingRow = parameterTable[(size_t) ceilingIndex];

    float conditionSample (float v) noexcept
    {
        return Frame::guardSample (v, LimiterEngine::inputLimit);
    }
}

// decibels starts as NaN, which equals nothing, so the first call takes the exponential whatever
// setting arrives.
float LimiterEngine::CachedGain::operator() (float dB) noexcept
{
    // Outside a ramp the setting stays put, so the exponential is only taken when it moves.
    if (dB != decibels)
    {
        decibels = dB;
        gain = Frame::dbToGainFast (dB);
    }

    return gain;
}

// Built on first use and then shared by every engine. The constructor asks for both tables, so the
// building happens there and not while audio runs.
const PolyphaseTable<8, 129>& LimiterEngine::eightTimesTable()
{
    static const auto table = makeEightTimesTable();
    return table;
}

const PolyphaseTable<16, 65>& LimiterEngine::sixteenTimesTable()
{
    static const auto table = makeSixteenTimesTable();
    return table;
}

LimiterEngine::LimiterEngine()
    : drivenEstimator (eightTimesTable()),
      stageOneEstimator (sixteenTimesTable())
{
}

// At 48 kHz this is 480 + 64 + 1 = 545 samples: 10 ms rounded up, the estimator's latency and one
// sample more.
int LimiterEngine::stageOneDelay (double rate) noexcept
{
    return (int) std::ceil (0.01 * rate) + stageOneDetectorLatency + 1;
}

// At 48 kHz this is 96 + 32 = 128 samples, which with stage one's 545 makes a total latency of
// 673.
int LimiterEngine::stageTwoDelay (double rate) noexcept
{
    return (int) std::ceil (0.002 * rate) + stageTwoDetectorLatency;
}

void LimiterEngine::prepare (double rate, int channels, const ParameterSnapshot& snapshot,
                             LoudnessReadout& inputReadout, LoudnessReadout& outputReadout)
{
    // Stays false if an allocation below throws, and process then returns without touching the
    // audio.
    prepared = false;
    sampleRate = rate;
    stageOneSamples = stageOneDelay (rate);
    stageTwoSamples = stageTwoDelay (rate);
    totalDelay = stageOneSamples + stageTwoSamples;
    // targetsFor scales the lookahead with this, so it has to be set before reset lands the ramps.
    lookaheadPerMs = (float) (sampleRate * 0.001);

    // Room for a whole sub-block beyond the delay, so a sub-block's frames enter before any is read.
    delayLine.assign ((size_t) (totalDelay + subBlockSize + 16), LimiterFrame {});
    // The same length as delayLine, because one writeIndex serves both rings.
    stageOneGains.assign (delayLine.size(), 1.0f);
    stageOne.prepare (rate, stageOneSamples, stageOneDetectorLatency);
    stageTwo.prepare (rate, stageTwoSamples, stageTwoDetectorLatency, false);

    // The second stage looks exactly 2 ms ahead and never adapts its release.
    stageTwoLookaheads.fill ((float) (stageTwoSamples - stageTwoDetectorLatency));
    stageTwoAdaptives.fill (0.0f);

    ramps.prepare (rate, rampSeconds);
    ramps.prepare (deltaRamp, rate, switchSeconds);
    bypass.prepare (rate, switchSeconds);

    meterChannels = std::clamp (channels, 1, 2);
    meters.prepare (rate, meterChannels, inputReadout, outputReadout);
    // Samples per history record: 240 at 48 kHz, 220 at 44.1 kHz.
    historyInterval = std::max (1, (int) (rate / 200.0));
    prepared = true;
    reset (snapshot, inputReadout, outputReadout);
}

void LimiterEngine::reset (const ParameterSnapshot& snapshot, LoudnessReadout& inputReadout,
                           LoudnessReadout& outputReadout) noexcept
{
    std::fill (delayLine.begin(), delayLine.end(), LimiterFrame {});
    std::fill (stageOneGains.begin(), stageOneGains.end(), 1.0f);
    writeIndex = 0;

    ramps.reset (targetsFor (snapshot));
    bypass.reset (snapshot[bypassIndex] > 0.5f);

    stageOne.reset();
    stageTwo.reset();
    drivenEstimator.reset();
    stageOneEstimator.reset();
    meters.resetAll (inputReadout, outputReadout);
    accumulator = {};
    lastGainReductionDb = 0.0f;
    // A gain of 1 gives -20 * log10 (1) = -0, so this pair already agrees with what limit would
    // compute and the first unreduced samples need no logarithm.
    reductionGain = 1.0;
    reductionDb = -0.0f;
}

// The values go by position, so they must keep the order of the Ramp enum. The lookahead turns
// from milliseconds into samples here: 5 ms at 48 kHz is 48 * 5 = 240.
LimiterEngine::RampTargets LimiterEngine::targetsFor (const ParameterSnapshot& snapshot) const noexcept
{
    // The ceiling stays within its range, so its ramp never falls faster than the range allows.
    return { snapshot[driveIndex], std::clamp (snapshot[ceilingIndex], ceilingRow.minimum, ceilingRow.maximum),
             snapshot[releaseIndex], snapshot[adaptiveIndex], snapshot[deltaIndex], lookaheadPerMs * snapshot[lookaheadIndex] };
}

void LimiterEngine::setTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept
{
    ramps.setTargets (targetsFor (snapshot));
    bypass.setBypassed (hostBypass || snapshot[bypassIndex] > 0.5f);
}

// Fills the per-sample arrays that limit and the input meter read next. count must be at least 1,
// since the first and last elements are read unconditionally; the loop in process ensures that.
void LimiterEngine::condition (float* const* channels, int numChannels, int offset, int count) noexcept
{
    std::array<float, subBlockSize> drive, ceiling;
    // Asked before the fills, so it tells whether the ramp was moving as the sub-block began; a
    // ramp that settles halfway still gets its gain per sample.
    const auto steadyDrive = ! ramps[driveRamp].isRamping();
    const auto steadyCeiling = ! ramps[ceilingRamp].isRamping();
    ramps.fill (driveRamp, drive.data(), count);
    ramps.fill (ceilingRamp, ceiling.data(), count);
    ramps.fill (releaseRamp, releaseValues.data(), count);
    ramps.fill (adaptiveRamp, adaptiveValues.data(), count);
    ramps.fill (deltaRamp, deltaValues.data(), count);
    bypass.fill (bypassValues.data(), count);

    // Settled gains are taken once; moving ones per sample, each only when its setting moved.
    for (int i = 0; i < count; ++i)
    {
        driveGains[(size_t) i] = driveGain (drive[(size_t) (steadyDrive ? 0 : i)]);
        ceilingGains[(size_t) i] = ceilingGain (ceiling[(size_t) (steadyCeiling ? 0 : i)]);
    }

    lowestCeilingGain = ceilingGains[0];
    lastCeilingDb = ceiling[(size_t) count - 1];

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        stageOneCeilings[k] = ceilingGains[k] * stageOneMargin;
        stageTwoCeilings[k] = ceilingGains[k] * stageTwoMargin;
        // A tenth of the user's release, but not under 10: a release of 300 gives 30, one of 50
        // gives 10.
        stageTwoReleases[k] = std::max (0.1f * releaseValues[k], 10.0f);
        lowestCeilingGain = std::min (lowestCeilingGain, ceilingGains[k]);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* source = channels[c] + offset;
        auto& input = inputChannels[(size_t) c];
        auto& driven = drivenChannels[(size_t) c];

        for (int i = 0; i < count; ++i)
        {
            input[(size_t) i] = conditionSample (source[i]);
            driven[(size_t) i] = input[(size_t) i] * driveGains[(size_t) i];
        }
    }

    // One channel is limited as a linked pair of two equal ones.
    if (numChannels == 1)
    {
        inputChannels[1] = inputChannels[0];
        drivenChannels[1] = drivenChannels[0];
    }

    // The meter keeps the channel count given to prepare, whatever this call brings: a single
    // channel into a two-channel meter leaves the second lane silent instead of counting the
    // signal twice.
    if (meterChannels == 2)
        for (int i = 0; i < count; ++i)
        {
            inputInterleaved[(size_t) (2 * i)] = inputChannels[0][(size_t) i];
            inputInterleaved[(size_t) (2 * i + 1)] = numChannels == 2 ? inputChannels[1][(size_t) i] : 0.0f;
        }
    else
        std::copy_n (inputChannels[0].begin(), count, inputInterleaved.begin());
}

void LimiterEngine::finishHistorySample (float gainReductionDb, Frame::AnalysisBus& bus, LimiterHistoryRing& history) noexcept
{
    auto& a = accumulator;
    a.gainReductionMax = std::max (a.gainReductionMax, gainReductionDb);

    if (++a.count < historyInterval)
        return;

    // With no editor open the record is dropped, yet the accumulator still clears below, so the
    // first record pushed after opening covers only its own interval.
    if (bus.editorOpen.load (std::memory_order_relaxed) != 0)
        history.push ({ a.drivenMin, a.drivenMax, a.outputMin, a.outputMax, a.gainReductionMax });

    a = {};
}

// With a reach of 481 and a rampLength of 960 the ceiling can fall about half its range; a reach
// beyond the ramp, or a length of 0, allows the whole range. The fall stops at the minimum
// ceiling. Taking off 0.01 dB and multiplying by 0.9999 both lower the level a little, so
// estimates very close to the ceiling still count as needed.
float LimiterEngine::quietLevel (float lowestCeilingGain, float lastCeilingDb, int reach, int rampLength, float margin) noexcept
{
    const auto range = ceilingRow.maximum - ceilingRow.minimum;
    const auto fall = rampLength > 0 ? std::min (range, range * (float) reach / (float) rampLength) : range;
    const auto lowestDb = std::max (lastCeilingDb - fall, ceilingRow.minimum) - 0.01f;
    return std::min (lowestCeilingGain, Frame::dbToGainFast (lowestDb)) * margin * 0.9999f;
}

// At 48 kHz the reach is 545 - 64 = 481 samples for stage one and 128 - 32 = 96 for stage two.
float LimiterEngine::quietLevel (const LimiterStage& stage, int detectorLatency, float margin) const noexcept
{
    // A detector value made now meets this sub-block's ceilings and, until its sample leaves the
    // stage, later ones.
    return quietLevel (lowestCeilingGain, lastCeilingDb, stage.getDelay() - detectorLatency,
                       ramps[ceilingRamp].getLength(), margin);
}

void LimiterEngine::limit (float* const* channels, int numChannels, int offset, int count,
                           Frame::AnalysisBus& bus, LimiterOutputs& outputs) noexcept
{
    // Estimates that cannot reach any ceiling they will meet are not needed: the stages act on
    // the larger ones alone.
    drivenEstimator.processBlock (drivenChannels[0].data(), drivenChannels[1].data(), detectorValues.data(), count,
                                  quietLevel (stageOne, stageOneDetectorLatency, stageOneMargin));
    ramps.fill (lookaheadRamp, lookaheadValues.data(), count);
    stageOne.processBlock ({ drivenChannels[0].data(), drivenChannels[1].data(), detectorValues.data(), lookaheadValues.data(),
                             stageOneCeilings.data(), releaseValues.data(), adaptiveValues.data(), count },
                           stageOneOutput[0].data(), stageOneOutput[1].data(), stageOneGainValues.data());

    stageOneEstimator.processBlock (stageOneOutput[0].data(), stageOneOutput[1].data(), detectorValues.data(), count,
                                    quietLevel (stageTwo, stageTwoDetectorLatency, stageTwoMargin));
    stageTwo.processBlock ({ stageOneOutput[0].data(), stageOneOutput[1].data(), detectorValues.data(), stageTwoLookaheads.data(),
                             stageTwoCeilings.data(), stageTwoReleases.data(), stageTwoAdaptives.data(), count },
                           stageTwoOutput[0].data(), stageTwoOutput[1].data(), stageTwoGainValues.data());

    // The sub-block's frames and stage-one gains enter the rings; the frames its limited
    // samples stand for, totalDelay back, and the stage-one gains of those samples come out.
    const auto ringSize = (int) delayLine.size();
    std::array<float, subBlockSize> alignedGains, alignedDriveGains;
    std::array<float, subBlockSize> grDb {};
    std::array<std::array<float, subBlockSize>, 2> alignedInput, alignedDriven, normal;

    for (int i = 0, at = writeIndex; i < count; ++i, at = at + 1 == ringSize ? 0 : at + 1)
    {
        const auto k = (size_t) i;
        delayLine[(size_t) at] = { { inputChannels[0][k], inputChannels[1][k] }, { drivenChannels[0][k], drivenChannels[1][k] },
                                   driveGains[k], ceilingGains[k] };
        stageOneGains[(size_t) at] = (float) stageOneGainValues[k];
    }

    // Used before writeIndex advances, so step i of each read loop matches sample i of the
    // sub-block. At 48 kHz the ring holds 817 frames, and from writeIndex 100 the frame 673 back
    // lies at 100 - 673 + 817 = 244.
    const auto back = [&] (int delay) { return writeIndex - delay < 0 ? writeIndex - delay + ringSize : writeIndex - delay; };

    for (int i = 0, at = back (totalDelay); i < count; ++i, at = at + 1 == ringSize ? 0 : at + 1)
    {
        const auto& aligned = delayLine[(size_t) at];
        const auto k = (size_t) i;
        alignedInput[0][k] = aligned.input[0];
        alignedInput[1][k] = aligned.input[1];
        alignedDriven[0][k] = aligned.driven[0];
        alignedDriven[1][k] = aligned.driven[1];
        alignedDriveGains[k] = aligned.driveGain;
    }

    // Stage two holds its input for stageTwoSamples, so the stage-one gain that shaped a sample
    // now leaving was stored that long ago. At 44.1 kHz this is 121 samples, less than a full
    // sub-block, so some gains read here were written just above; the writing has to come first.
    for (int i = 0, at = back (stageTwoSamples); i < count; ++i, at = at + 1 == ringSize ? 0 : at + 1)
        alignedGains[(size_t) i] = stageOneGains[(size_t) at];

    writeIndex = (writeIndex + count) % ringSize;

    // The total gain changes from sample to sample only while either stage moves.
    for (int i = 0; i < count; ++i)
    {
        // The stages multiply, so their reductions add in dB: 0.5 * 0.5 = 0.25 reads as about 12
        // dB. The floor of 1e-8 keeps the logarithm finite and caps the reading at 160 dB.
        const auto totalGain = stageTwoGainValues[(size_t) i] * alignedGains[(size_t) i];

        if (totalGain != reductionGain)
        {
            reductionGain = totalGain;
            reductionDb = (float) (-20.0 * std::log10 (std::max (1e-8, totalGain)));
        }

        grDb[(size_t) i] = reductionDb;
    }

    lastGainReductionDb = grDb[(size_t) count - 1];

    // What the delta audition removes the drive from; and whether any sample rests fully bypassed.
    std::array<float, subBlockSize> deltaScales;
    auto largestBypass = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        // Takes the drive's boost back out of the difference: a drive gain of 4 gives 0.2 / 4 =
        // 0.05. Drive gains below 1 leave the scale at 0.2.
        deltaScales[(size_t) i] = deltaLevel / std::max (1.0f, alignedDriveGains[(size_t) i]);
        largestBypass = std::max (largestBypass, bypassValues[(size_t) i]);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& y2 = stageTwoOutput[(size_t) c];
        const auto& dry = alignedInput[(size_t) c];
        const auto& driven = alignedDriven[(size_t) c];
        auto& normalOut = normal[(size_t) c];
        auto* out = channels[c] + offset;

        const auto blend = [&] (int i, float b) noexcept
        {
            const auto k = (size_t) i;
            const auto processed = Frame::crossfade (y2[k], deltaScales[k] * (driven[k] - y2[k]), deltaValues[k]);
            // Leaves the delta out, so the output meter and the history show the normal output
            // even while the audition plays.
            normalOut[k] = Frame::BypassFade::apply (y2[k], dry[k], b);
            out[i] = Frame::finiteOrZero (Frame::BypassFade::apply (processed, dry[k], b));
        };

        // Short of a full bypass BypassFade::apply is a plain crossfade, which runs in registers.
        if (largestBypass < 1.0f)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto k = (size_t) i;
                const auto processed = Frame::crossfade (y2[k], deltaScales[k] * (driven[k] - y2[k]), deltaValues[k]);
                normalOut[k] = Frame::crossfade (y2[k], dry[k], bypassValues[k]);
                out[i] = Frame::finiteOrZero (Frame::crossfade (processed, dry[k], bypassValues[k]));
            }
        }
        else
        {
            for (int i = 0; i < count; ++i)
                blend (i, bypassValues[(size_t) i]);
        }
    }

    if (meterChannels == 2)
        for (int i = 0; i < count; ++i)
        {
            outputInterleaved[(size_t) (2 * i)] = normal[0][(size_t) i];
            outputInterleaved[(size_t) (2 * i + 1)] = numChannels == 2 ? normal[1][(size_t) i] : 0.0f;
        }
    else
        std::copy_n (normal[0].begin(), count, outputInterleaved.begin());

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        auto& a = accumulator;

        // Starts the record from a real sample. From the cleared zeros, a record whose samples all
        // lie between 0.2 and 0.5 would report a minimum of 0.
        if (a.count == 0)
        {
            a.drivenMin = a.drivenMax = alignedDriven[0][k];
            a.outputMin = a.outputMax = normal[0][k];
        }

        for (int c = 0; c < numChannels; ++c)
        {
            a.drivenMin = std::min (a.drivenMin, alignedDriven[(size_t) c][k]);
            a.drivenMax = std::max (a.drivenMax, alignedDriven[(size_t) c][k]);
            a.outputMin = std::min (a.outputMin, normal[(size_t) c][k]);
            a.outputMax = std::max (a.outputMax, normal[(size_t) c][k]);
        }

        // Bypass scales the recorded reduction: 6 dB at a bypass of 0.25 counts as 4.5 dB. The
        // call also advances the count that the test above reads.
        finishHistorySample ((1.0f - bypassValues[k]) * grDb[k], bus, outputs.history);
    }
}

void LimiterEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                             bool hostBypass, Frame::AnalysisBus& bus, LimiterOutputs outputs, int resetMetersCounter) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    numChannels = std::min (numChannels, 2);
    setTargets (snapshot, hostBypass);

    // 300 samples run as 128, 128 and 44. Within a pass the order is fixed: condition fills what
    // measureInput and limit read, and limit fills what measureOutput reads.
    for (int offset = 0; offset < numSamples; offset += subBlockSize)
    {
        const auto count = std::min (subBlockSize, numSamples - offset);
        condition (channels, numChannels, offset, count);
        meters.measureInput (inputInterleaved.data(), count, resetMetersCounter, outputs.input);
        limit (channels, numChannels, offset, count, bus, outputs);
        meters.measureOutput (outputInterleaved.data(), count, resetMetersCounter, outputs.output);
    }

    // Published once per call, for the last sample. An empty call has none, so it reports no
    // reduction and the snapshot's ceiling.
    outputs.gainReductionDb.exchange (numSamples > 0 ? lastGainReductionDb : 0.0f);
    outputs.ceilingDb.exchange (numSamples > 0 ? ramps[ceilingRamp].getCurrent() : snapshot[ceilingIndex]);
}

} // namespace Ceilmark
