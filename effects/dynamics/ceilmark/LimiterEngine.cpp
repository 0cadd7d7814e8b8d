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

int LimiterEngine::stageOneDelay (double rate) noexcept
{
    return (int) std::ceil (0.01 * rate) + stageOneDetectorLatency + 1;
}

int LimiterEngine::stageTwoDelay (double rate) noexcept
{
    return (int) std::ceil (0.002 * rate) + stageTwoDetectorLatency;
}

void LimiterEngine::prepare (double rate, int channels, const ParameterSnapshot& snapshot,
                             LoudnessReadout& inputReadout, LoudnessReadout& outputReadout)
{
    prepared = false;
    sampleRate = rate;
    stageOneSamples = stageOneDelay (rate);
    stageTwoSamples = stageTwoDelay (rate);
    totalDelay = stageOneSamples + stageTwoSamples;
    lookaheadPerMs = (float) (sampleRate * 0.001);

    delayLine.assign ((size_t) (totalDelay + 16), LimiterFrame {});
    stageOneGains.assign ((size_t) (totalDelay + 16), 1.0f);
    stageOne.prepare (rate, stageOneSamples, stageOneDetectorLatency);
    stageTwo.prepare (rate, stageTwoSamples, stageTwoDetectorLatency);

    // The second stage looks exactly 2 ms ahead and never adapts its release.
    stageTwoLookaheads.fill ((float) (stageTwoSamples - stageTwoDetectorLatency));
    stageTwoAdaptives.fill (0.0f);

    ramps.prepare (rate, rampSeconds);
    ramps.prepare (deltaRamp, rate, switchSeconds);
    bypass.prepare (rate, switchSeconds);

    meterChannels = std::clamp (channels, 1, 2);
    meters.prepare (rate, meterChannels, inputReadout, outputReadout);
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
    reductionGain = 1.0;
    reductionDb = -0.0f;
}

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

void LimiterEngine::condition (float* const* channels, int numChannels, int offset, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        auto& frame = frames[(size_t) i];
        const auto drive = ramps[driveRamp].next();
        const auto ceiling = ramps[ceilingRamp].next();
        releaseValues[(size_t) i] = ramps[releaseRamp].next();
        adaptiveValues[(size_t) i] = ramps[adaptiveRamp].next();
        deltaValues[(size_t) i] = ramps[deltaRamp].next();
        bypassValues[(size_t) i] = bypass.next();

        frame.driveGain = driveGain (drive);
        frame.ceilingGain = ceilingGain (ceiling);
        stageOneCeilings[(size_t) i] = frame.ceilingGain * stageOneMargin;
        stageTwoCeilings[(size_t) i] = frame.ceilingGain * stageTwoMargin;
        stageTwoReleases[(size_t) i] = std::max (0.1f * releaseValues[(size_t) i], 10.0f);
        lowestCeilingGain = i == 0 ? frame.ceilingGain : std::min (lowestCeilingGain, frame.ceilingGain);
        lastCeilingDb = ceiling;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto v = conditionSample (channels[c][offset + i]);
            frame.input[(size_t) c] = v;
            frame.driven[(size_t) c] = v * frame.driveGain;
        }

        if (numChannels == 1)
        {
            frame.input[1] = frame.input[0];
            frame.driven[1] = frame.driven[0];
        }

        drivenChannels[0][(size_t) i] = frame.driven[0];
        drivenChannels[1][(size_t) i] = frame.driven[1];

        for (int c = 0; c < meterChannels; ++c)
            inputInterleaved[(size_t) (i * meterChannels + c)] = c < numChannels ? frame.input[(size_t) c] : 0.0f;
    }
}

void LimiterEngine::accumulateHistory (const LimiterFrame& aligned, float normal, int channel) noexcept
{
    auto& a = accumulator;

    if (a.count == 0 && channel == 0)
    {
        a.drivenMin = a.drivenMax = aligned.driven[0];
        a.outputMin = a.outputMax = normal;
    }

    a.drivenMin = std::min (a.drivenMin, aligned.driven[(size_t) channel]);
    a.drivenMax = std::max (a.drivenMax, aligned.driven[(size_t) channel]);
    a.outputMin = std::min (a.outputMin, normal);
    a.outputMax = std::max (a.outputMax, normal);
}

void LimiterEngine::finishHistorySample (float gainReductionDb, Frame::AnalysisBus& bus, LimiterHistoryRing& history) noexcept
{
    auto& a = accumulator;
    a.gainReductionMax = std::max (a.gainReductionMax, gainReductionDb);

    if (++a.count < historyInterval)
        return;

    if (bus.editorOpen.load (std::memory_order_relaxed) != 0)
        history.push ({ a.drivenMin, a.drivenMax, a.outputMin, a.outputMax, a.gainReductionMax });

    a = {};
}

float LimiterEngine::quietLevel (float lowestCeilingGain, float lastCeilingDb, int reach, int rampLength, float margin) noexcept
{
    const auto range = ceilingRow.maximum - ceilingRow.minimum;
    const auto fall = rampLength > 0 ? std::min (range, range * (float) reach / (float) rampLength) : range;
    const auto lowestDb = std::max (lastCeilingDb - fall, ceilingRow.minimum) - 0.01f;
    return std::min (lowestCeilingGain, Frame::dbToGainFast (lowestDb)) * margin * 0.9999f;
}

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

    const auto ringSize = totalDelay + 16;

    for (int i = 0; i < count; ++i)
    {
        const auto& frame = frames[(size_t) i];
        const StereoPair y2 { stageTwoOutput[0][(size_t) i], stageTwoOutput[1][(size_t) i] };

        delayLine[(size_t) writeIndex] = frame;
        stageOneGains[(size_t) writeIndex] = (float) stageOneGainValues[(size_t) i];

        auto alignedIndex = writeIndex - totalDelay;
        alignedIndex += alignedIndex < 0 ? ringSize : 0;
        auto gainIndex = writeIndex - stageTwoSamples;
        gainIndex += gainIndex < 0 ? ringSize : 0;

        const auto& aligned = delayLine[(size_t) alignedIndex];
        const auto totalGain = stageTwoGainValues[(size_t) i] * stageOneGains[(size_t) gainIndex];

        if (totalGain != reductionGain)
        {
            reductionGain = totalGain;
            reductionDb = (float) (-20.0 * std::log10 (std::max (1e-8, totalGain)));
        }

        const auto grDb = reductionDb;
        lastGainReductionDb = grDb;

        const auto b = bypassValues[(size_t) i];
        const auto e = deltaValues[(size_t) i];
        const auto deltaScale = deltaLevel / std::max (1.0f, aligned.driveGain);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto dry = aligned.input[(size_t) c];
            const auto normal = Frame::BypassFade::apply (y2[(size_t) c], dry, b);
            const auto deltaSignal = deltaScale * (aligned.driven[(size_t) c] - y2[(size_t) c]);
            const auto out = Frame::BypassFade::apply (Frame::crossfade (y2[(size_t) c], deltaSignal, e), dry, b);
            channels[c][offset + i] = Frame::finiteOrZero (out);
            outputInterleaved[(size_t) (i * meterChannels + c)] = normal;
            accumulateHistory (aligned, normal, c);
        }

        for (int c = numChannels; c < meterChannels; ++c)
            outputInterleaved[(size_t) (i * meterChannels + c)] = 0.0f;

        finishHistorySample ((1.0f - b) * grDb, bus, outputs.history);
        writeIndex = writeIndex + 1 == ringSize ? 0 : writeIndex + 1;
    }
}

void LimiterEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                             bool hostBypass, Frame::AnalysisBus& bus, LimiterOutputs outputs, int resetMetersCounter) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    numChannels = std::min (numChannels, 2);
    setTargets (snapshot, hostBypass);

    for (int offset = 0; offset < numSamples; offset += subBlockSize)
    {
        const auto count = std::min (subBlockSize, numSamples - offset);
        condition (channels, numChannels, offset, count);
        meters.measureInput (inputInterleaved.data(), count, resetMetersCounter, outputs.input);
        limit (channels, numChannels, offset, count, bus, outputs);
        meters.measureOutput (outputInterleaved.data(), count, resetMetersCounter, outputs.output);
    }

    outputs.gainReductionDb.exchange (numSamples > 0 ? lastGainReductionDb : 0.0f);
    outputs.ceilingDb.exchange (numSamples > 0 ? ramps[ceilingRamp].getCurrent() : snapshot[ceilingIndex]);
}

} // namespace Ceilmark
