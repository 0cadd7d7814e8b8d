/*
 * Turns blocks of audio into echoes in place, using two delay lines whose filtered and optionally
 * saturated output feeds back into them. Each process() call sets the ramp targets, updates both
 * delay times and walks the block in chunks through runChunk(), or sample by sample through
 * runBypassedSample() once bypass has fully taken hold. readDistance() bounds a chunk so that its
 * taps can be read before the chunk is written. The filled count says how much of the lines was
 * written since the last clear, and reads beyond it give silence. prepare() has to succeed before
 * process() does anything.
 */
#include "DelayEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Decibels.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/SimdOps.h"

#include <cmath>

namespace Delay
{

namespace
{
    using Frame::finiteOrZero;

    float guardInput (float x) noexcept
    {
        return Frame::guardSample (x, DelayEngine::inputLimit);
    }

    /** The input's peak follower: 10 ms attack, 250 ms release, full depth from -18 dBFS up. */
    Frame::DuckerSettings duckerSettings() noexcept
    {
        return { 0.01, 0.25, DelayEngine::maxDuckDb, Frame::dbToGain (-18.0f) };
    }

    // Clamping comes before lround so that a huge value cannot overflow the int: 8.6 gives 9, 1e9
    // gives 100, and NaN or infinity gives 0. Indices outside the division list are left for
    // divisionToBeats() to clamp.
    int roundedIndex (float value) noexcept
    {
        return std::isfinite (value) ? (int) std::lround (std::clamp (value, -1.0f, 100.0f)) : 0;
    }
}

void DelayEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    sampleRate = Frame::guardSampleRate (newSampleRate, lowestRate, highestRate);
    // At 48 kHz the 30 s maximum is 1,440,000 samples. The extra 20 ms (960 samples) leaves room
    // beyond it for the deepest modulation of 10 ms (480 samples), and the 4 spare samples help
    // cover the upper read limit of length - 3 and its older neighbour.
    const auto length = (int) std::ceil (sampleRate * lineSeconds) + 4;

    // Unprepared until both lines exist, so a failed allocation leaves process() a no-op.
    lines.prepare (length);
    // Both lengths are at least 1 because crossfadedRead() divides by the first and recordMeters()
    // steps by the second. At 48 kHz a crossfade lasts 1440 samples and a meter record spans 240.
    fadeLength = std::max (1, (int) (sampleRate * fadeSeconds));
    meterInterval = std::max (1, (int) (sampleRate / 200.0));

    ramps.prepare (sampleRate, rampSeconds);
    bypass.prepare (sampleRate, activeRampSeconds);
    ducker.prepare (sampleRate, duckerSettings());

    reset (snapshot);
}

void DelayEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    firstBlock = true;
    cleared = true;
    lines.rewind();
    filled = 0;
    for (auto* filter : { &highpass, &lowpass })
        for (auto& f : *filter)
            f.reset();

    ducker.reset();
    meterInputPeak = meterReturnPeak = meterDuckDb = 0.0f;
    coefficientCounter = 0;
    meterCounter = 0;
    lfoPhase = 0.0;
    dspSeconds = 0.0;

    // Targets are set first because ramps.reset() snaps each ramp to its target. The host's own
    // bypass is not known here, so if it is on, the next process() call fades into it.
    setTargets (snapshot, false);
    ramps.reset();
    bypass.reset (finiteOrZero (snapshot[bypassIndex]) >= 0.5f ? 1.0f : 0.0f);
    // Ramp values are clamped above zero, so -1 never matches and the call below has to compute
    // the poles, even when the cutoffs are unchanged but the sample rate is new.
    coefficientsFor = { -1.0f, -1.0f };
    updateCoefficients (ramps[highpassRamp].getCurrent(), ramps[lowpassRamp].getCurrent());
}

void DelayEngine::setTargets (const ParameterSnapshot& s, bool hostBypassed) noexcept
{
    // A non-finite value becomes 0 and is then pulled into range by the clamps below, so a NaN
    // lowpass cutoff ends up at 1000 Hz.
    const auto value = [&s] (int index) { return finiteOrZero (s[(size_t) index]); };

    // The order must follow the Ramp enum, since values are matched to ramps by position.
    // Percentages become fractions, 30 % feedback being 0.3, and the 0.95 ceiling keeps the
    // feedback gain below one so that echoes die away. Routing is ramped too, which makes a switch
    // between stereo and ping-pong a 20 ms blend instead of a jump.
    ramps.setTargets ({
        std::clamp (value (feedbackIndex) * 0.01f, 0.0f, 0.95f),
        std::clamp (value (highpassIndex), 20.0f, 2000.0f),
        std::clamp (value (lowpassIndex), 1000.0f, 20000.0f),
        std::clamp (value (colorIndex) * 0.01f, 0.0f, 1.0f),
        std::clamp (value (modRateIndex), 0.05f, 5.0f),
        std::clamp (value (modDepthIndex), 0.0f, 10.0f),
        std::clamp (value (duckIndex) * 0.01f, 0.0f, 1.0f),
        std::clamp (value (mixIndex) * 0.01f, 0.0f, 1.0f),
        value (routingIndex) >= 0.5f ? 1.0f : 0.0f,
        Frame::dbToGain (std::clamp (value (outputDbIndex), -24.0f, 12.0f)),
    });

    bypass.setTarget (hostBypassed || value (bypassIndex) >= 0.5f ? 1.0f : 0.0f);
}

void DelayEngine::updateCoefficients (float highpassValue, float lowpassValue) noexcept
{
    // The same ramp values give the same poles: the exponentials are only taken when they move.
    if (highpassValue == coefficientsFor[0] && lowpassValue == coefficientsFor[1])
        return;

    coefficientsFor = { highpassValue, lowpassValue };
    const auto fs = (float) sampleRate;
    // The lowpass stays at least 10 % above the highpass so that the pass band cannot close: a
    // highpass of 2000 Hz with a lowpass of 1000 Hz gives 2200 Hz. The caps tie both to the sample
    // rate; at 8 kHz a 20000 Hz lowpass becomes 3600 Hz.
    const auto hpHz = std::min (highpassValue, 0.4f * fs);
    lowpassHz = std::min (std::max (lowpassValue, 1.1f * hpHz), 0.45f * fs);

    for (auto& f : highpass)
        f.setPole (Frame::onePoleFromFrequency<float> (hpHz, sampleRate));

    for (auto& f : lowpass)
        f.setPole (Frame::onePoleFromFrequency<float> (lowpassHz, sampleRate));
}

double DelayEngine::requestedTimeMs (int channel, const ParameterSnapshot& s,
                                     double tempoBpm, double beatsPerBar) noexcept
{
    if (finiteOrZero (s[syncIndex]) >= 0.5f)
    {
        const auto division = roundedIndex (s[(size_t) (channel == 0 ? divisionLIndex : divisionRIndex)]);
        // One beat at 120 BPM is 1 * 60000 / 120 = 500 ms. The tempo must be positive, which
        // process() ensures beforehand. The result can exceed the line: two dotted bars of four
        // beats are 12 beats, and at 20 BPM they ask for 36000 ms.
        return divisionToBeats (division, beatsPerBar) * 60000.0 / tempoBpm;
    }

    return std::clamp ((double) finiteOrZero (s[(size_t) (channel == 0 ? timeLIndex : timeRIndex)]), 1.0, 2000.0);
}

float DelayEngine::readTap (int channel, double delaySamples, double offset, int writePosition, int written) const noexcept
{
    const auto lineLength = lines.length();
    // The offset shrinks to the room on the tighter side, so the swing stays symmetric around the
    // delay. With a delay of 100 samples and an offset of 480 either way, the limit is 99 and the
    // read moves between 1 and 199 samples back.
    const auto limit = std::min ({ std::abs (offset), std::max (delaySamples - 1.0, 0.0),
                                   std::max ((double) lineLength - 3.0 - delaySamples, 0.0) });
    const auto m = std::copysign (limit, offset);
    const auto position = std::clamp (delaySamples + m, 1.0, (double) lineLength - 3.0);
    const auto n = (int) position;
    const auto t = (float) (position - n);
    const auto* line = lines.channel ((size_t) channel);

    // 1 <= n <= lineLength - 3, so one wrap is enough for both indices.
    const auto newer = lines.indexBehind (writePosition, n);
    const auto older = newer > 0 ? newer - 1 : lineLength - 1;

    // Positions older than the written count give zero, not audio left from before the last clear.
    // A position of 100.25 blends 0.75 of the sample 100 back with 0.25 of the one 101 back.
    const auto a = written >= n ? line[(size_t) newer] : 0.0f;
    const auto b = written >= n + 1 ? line[(size_t) older] : 0.0f;
    return (1.0f - t) * a + t * b;
}

// Advances the channel's crossfade, so it must run exactly once per sample and channel. The weight
// w rises linearly from 0, where the old position is heard alone; in a 1440-sample fade, 720
// samples remaining give 0.5.
float DelayEngine::crossfadedRead (int channel, double offset, int writePosition, int written) noexcept
{
    auto& d = delay[(size_t) channel];
    const auto w = 1.0f - (float) d.fadeCountdown / (float) fadeLength;
    const auto tap = readTap (channel, d.currentDelay, offset, writePosition, written) * w
                   + readTap (channel, d.previousDelay, offset, writePosition, written) * (1.0f - w);

    if (--d.fadeCountdown == 0)
    {
        d.previousDelay = d.currentDelay;

        // A change that arrived during this crossfade starts the next one.
        if (std::abs (d.pendingDelay - d.currentDelay) > 0.01)
        {
            d.currentDelay = d.pendingDelay;
            d.fadeCountdown = fadeLength;
        }
    }

    return tap;
}

// A time that arrives during a fade is only stored as pending, the latest one winning, because
// moving currentDelay midway would make the read position jump. Differences of up to 0.01 samples
// start no fade.
void DelayEngine::retargetDelay (int channel, double delaySamples) noexcept
{
    auto& d = delay[(size_t) channel];
    d.pendingDelay = delaySamples;

    if (d.fadeCountdown == 0 && std::abs (delaySamples - d.currentDelay) > 0.01)
    {
        d.previousDelay = d.currentDelay;
        d.currentDelay = delaySamples;
        d.fadeCountdown = fadeLength;
    }
}

// With the written count back at 0 the taps read silence, so old echoes cannot return when bypass
// is released. The LFO phase and the clock are not touched and keep running through bypass.
void DelayEngine::clearWet() noexcept
{
    for (auto* filter : { &highpass, &lowpass })
        for (auto& f : *filter)
            f.reset();

    lines.rewind();
    filled = 0;
    ducker.reset();
    cleared = true;
}

int DelayEngine::readDistance() const noexcept
{
    // Every read of a chunk must reach samples written before it: the nearest read position
    // any tap can take during the chunk bounds its length.
    const auto& depth = ramps[modDepthRamp];
    // The depth ramp is linear, so the larger of its current and target values bounds the depth
    // throughout the chunk.
    const auto depthSamples = (double) std::max (depth.getCurrent(), depth.getTarget()) * 0.001 * sampleRate;
    const auto lineLength = lines.length();
    auto nearest = (double) lineLength;

    for (const auto& d : delay)
    {
        // The pending time counts as well, because crossfadedRead() can start fading towards it in
        // the middle of the chunk.
        nearest = std::min ({ nearest, d.currentDelay, d.pendingDelay });

        if (d.fadeCountdown > 0)
            nearest = std::min (nearest, d.previousDelay);
    }

    nearest = std::clamp (nearest - depthSamples, 1.0, (double) lineLength - 3.0);
    // A 1 ms delay at 48 kHz is 48 samples and allows 47 per chunk without modulation. With 10 ms
    // of depth the nearest read is 1 sample back and the chunk shrinks to a single sample. The
    // result is never 0, so the loop in process() always moves forward.
    return std::max (1, (int) nearest - 1);
}

void DelayEngine::fillPlainTaps (int channel, float* taps, int count) const noexcept
{
    // Without modulation or crossfade a tap reads one fixed position: two runs of the line.
    const auto lineLength = lines.length();
    const auto writeIndex = lines.writeIndex();
    const auto position = std::clamp (delay[(size_t) channel].currentDelay, 1.0, (double) lineLength - 3.0);
    const auto n = (int) position;
    const auto t = (float) (position - n);
    const auto* line = lines.channel ((size_t) channel);
    // This is the oldest sample needed, n + 1 behind the first write. Output i blends line[start +
    // i] with the sample after it, which is what readTap() gives at zero offset, so changing
    // between the two ways of reading is not audible.
    const auto start = lines.indexBehind (writeIndex, n + 1);

    if (start + count + 1 <= lineLength && filled >= n + 1)
    {
        // The usual case: both runs lie in one piece of a line that holds audio throughout.
        const auto* older = line + start;

        for (int i = 0; i < count; ++i)
            taps[i] = (1.0f - t) * older[i + 1] + t * older[i];

        return;
    }

    std::array<float, maxChunk> newer, older;

    const auto copyRun = [&] (int back, float* destination)
    {
        // The copy runs to the end of the line and continues from index 0. With back at 100 and
        // only 60 samples written, the first 40 values predate the clear and are zeroed.
        const auto first = lines.indexBehind (writeIndex, back);
        const auto length = std::min (count, lineLength - first);
        std::copy_n (line + first, length, destination);
        std::copy_n (line, count - length, destination + length);

        // Samples not yet written since the last clear read as silence.
        std::fill_n (destination, std::clamp (back - filled, 0, count), 0.0f);
    };

    copyRun (n, newer.data());
    copyRun (n + 1, older.data());

    for (int i = 0; i < count; ++i)
        taps[i] = (1.0f - t) * newer[(size_t) i] + t * older[(size_t) i];
}

// Works in stages: it captures ramps and inputs, computes both wet signals, then writes lines,
// outputs and meters from whole arrays. It needs a count from 1 to maxChunk that does not exceed
// readDistance(), and the bypass ramp must not reach 1 within it.
void DelayEngine::runChunk (float* const* channels, int start, int count, int numInputs, int numOutputs,
                            DelayBus& bus, BlockMeters& meters) noexcept
{
    using Chunk = std::array<float, maxChunk>;

    // Taken before the ramps advance: a ramp that ends within the chunk still moves in it.
    const auto& depthRamp = ramps[modDepthRamp];
    const auto plainTaps = ! depthRamp.isRamping() && ! (depthRamp.getTarget() > 0.0f)
                        && delay[0].fadeCountdown == 0 && delay[1].fadeCountdown == 0;
    const auto steadyRate = ! ramps[modRateRamp].isRamping();
    const auto steadyPhaseStep = (double) ramps[modRateRamp].getTarget() / sampleRate;

    std::array<Chunk, numRamps> r;

    for (size_t k = 0; k < numRamps; ++k)
        ramps.fill (k, r[k].data(), count);

    Chunk b, xL, xR, duckGain, depthDb;
    std::array<Chunk, 2> tap, wet;
    bypass.fill (b.data(), count);

    // Inputs are copied out first, since the outputs overwrite the same buffers while the dry path
    // and the meters still need them.
    for (int i = 0; i < count; ++i)
        xL[(size_t) i] = guardInput (channels[0][start + i]);

    if (numInputs == 2)
        for (int i = 0; i < count; ++i)
            xR[(size_t) i] = guardInput (channels[1][start + i]);
    else
        xR = xL;

    if (plainTaps)
        for (int c = 0; c < 2; ++c)
            fillPlainTaps (c, tap[(size_t) c].data(), count);

    cleared = false;

    // The recursive part, one sample at a time: ducking envelope, clocks, filter poles, modulated
    // or crossfaded reads and the feedback filters. The states stay in locals meanwhile.
    const auto fs = sampleRate;
    const auto secondStep = 1.0 / fs;
    auto duck = ducker;
    auto hp = highpass;
    auto lp = lowpass;
    auto phase = lfoPhase;
    auto seconds = dspSeconds;
    auto counter = coefficientCounter;
    const auto lineLength = lines.length();
    const auto writeIndex = lines.writeIndex();

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        duckGain[k] = duck.process (Frame::Ducker::keyOf (xL[k], xR[k]), r[duckRamp][k]);
        depthDb[k] = duck.getDepthDb();

        // The counter carries over from chunk to chunk, so the poles are refreshed every 16
        // samples however the block is cut.
        if (++counter >= coefficientInterval)
        {
            counter = 0;
            updateCoefficients (r[highpassRamp][k], r[lowpassRamp][k]);

            for (size_t c = 0; c < 2; ++c)
            {
                // updateCoefficients() changes the member filters while this loop runs on copies.
                // Only the pole is taken over, because the members' states are stale until the
                // loop ends.
                hp[c].setPole (highpass[c].getPole());
                lp[c].setPole (lowpass[c].getPole());
            }
        }

        // The phase counts cycles. A step is at most 5 Hz over 8000 samples per second, far below
        // 1, so a single subtraction wraps it.
        phase += steadyRate ? steadyPhaseStep : r[modRateRamp][k] / fs;

        if (phase >= 1.0)
            phase -= 1.0;

        seconds += secondStep;

        if (! plainTaps)
        {
            // Where this sample writes, and how much of the line holds audio by then.
            const auto writePosition = writeIndex + i < lineLength ? writeIndex + i : writeIndex + i - lineLength;
            // The cap is the deepest sample readTap() can ask for: n reaches length - 3, and its
            // older neighbour length - 2.
            const auto written = std::min (lineLength - 2, filled + i);
            const auto depthSamples = (double) r[modDepthRamp][k] * 0.001 * fs;

            for (int c = 0; c < 2; ++c)
            {
                // Channel 2 runs a quarter cycle ahead of channel 1.
                const auto offset = depthSamples > 0.0 ? std::sin (Frame::twoPi * (phase + 0.25 * c)) * depthSamples : 0.0;
                auto& d = delay[(size_t) c];
                tap[(size_t) c][k] = d.fadeCountdown == 0 ? readTap (c, d.currentDelay, offset, writePosition, written)
                                                          : crossfadedRead (c, offset, writePosition, written);
            }
        }

        const auto color = r[colorRamp][k];

        for (size_t c = 0; c < 2; ++c)
        {
            // The filters sit ahead of both the output and the feedback, so even the first echo is
            // filtered and each repeat passes through them again.
            const auto f = lp[c].process (hp[c].processHighpass (tap[c][k]));

            if (color > 0.0f)
            {
                // Dividing by the drive keeps the gain for small signals at one, so saturation can
                // lower the level but not push the feedback up. At color 0.5 the drive is 5.5, and
                // f = 1 gives about 0.09 + 0.5 = 0.59.
                const auto drive = color * 9.0f + 1.0f;
                wet[c][k] = finiteOrZero (std::tanh (f * drive) * color / drive + f * (1.0f - color));
            }
            else
            {
                wet[c][k] = finiteOrZero (f);
            }
        }
    }

    ducker = duck;
    highpass = hp;
    lowpass = lp;
    lfoPhase = phase;
    dspSeconds = seconds;
    coefficientCounter = counter;

    // What remains holds no state: the line inputs, the outputs and the meters. No sample of a
    // chunk is fully bypassed, so the bypass blend is a plain crossfade here.
    std::array<Chunk, 2> in;
    Chunk x2, level, returnLevel;
    const auto& fb = r[feedbackRamp];
    const auto& pp = r[pingPongRamp];
    const auto& mix = r[mixRamp];
    const auto& gain = r[outputGainRamp];
    const auto& wet1 = wet[0];
    const auto& wet2 = wet[1];

    // A mono source in ping-pong enters the first line only, so its echoes alternate from the left.
    if (numInputs == 2)
        x2 = xR;
    else
        for (int i = 0; i < count; ++i)
            x2[(size_t) i] = (1.0f - pp[(size_t) i]) * xL[(size_t) i];

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        const auto a = 1.0f - b[k];
        // At pp = 0 each line feeds itself; at pp = 1 each feeds the other, so echoes change
        // sides. The new input fades out with the bypass ramp while the feedback does not. Ducking
        // is left out here, so stored repeats keep their level.
        in[0][k] = finiteOrZero ((pp[k] * wet2[k] + (1.0f - pp[k]) * wet1[k]) * fb[k] + xL[k] * a);
        in[1][k] = finiteOrZero (((1.0f - pp[k]) * wet2[k] + pp[k] * wet1[k]) * fb[k] + x2[k] * a);
    }

    for (size_t c = 0; c < 2; ++c)
        lines.writeBlock (c, in[c].data(), count);

    // The write position moves only after both channels are written, and filled follows it,
    // because the reads above counted from the old values.
    lines.advance (count);
    filled = std::min (lineLength - 2, filled + count);

    auto* y1 = channels[0] + start;
    auto* y2 = numOutputs == 2 ? channels[1] + start : nullptr;

    if (y2 != nullptr)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            // Ducking acts on the echoes alone. The output gain covers the dry/wet blend but not
            // the input that bypass fades to, so a bypassed signal keeps its original level.
            y1[i] = finiteOrZero (Frame::crossfade (Frame::mixDryWet (xL[k], wet1[k] * duckGain[k], mix[k]) * gain[k], xL[k], b[k]));
            y2[i] = finiteOrZero (Frame::crossfade (Frame::mixDryWet (xR[k], wet2[k] * duckGain[k], mix[k]) * gain[k], xR[k], b[k]));
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const auto k = (size_t) i;
            // With one output the two wet channels are averaged, so ping-pong repeats from both
            // lines stay audible.
            const auto w = (wet1[k] + wet2[k]) * 0.5f * duckGain[k];
            y1[i] = finiteOrZero (Frame::crossfade (Frame::mixDryWet (xL[k], w, mix[k]) * gain[k], xL[k], b[k]));
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const auto k = (size_t) i;
        level[k] = Frame::Ducker::keyOf (xL[k], xR[k]);
        returnLevel[k] = Frame::Ducker::keyOf (wet1[k], wet2[k]);
    }

    meters.peaks[0] = Frame::largestMagnitude (xL.data(), count, meters.peaks[0]);
    meters.peaks[2] = Frame::largestMagnitude (y1, count, meters.peaks[2]);

    if (y2 != nullptr)
    {
        meters.peaks[1] = Frame::largestMagnitude (xR.data(), count, meters.peaks[1]);
        meters.peaks[3] = Frame::largestMagnitude (y2, count, meters.peaks[3]);
    }

    meters.returnPeak = Frame::largestMagnitude (returnLevel.data(), count, meters.returnPeak);
    meters.duckDb = depthDb[(size_t) count - 1];
    recordMeters (level.data(), returnLevel.data(), depthDb.data(), count, bus);
}

void DelayEngine::recordMeters (const float* input, const float* returned, const float* duckDb, int count, DelayBus& bus) noexcept
{
    for (int i = 0; i < count;)
    {
        // A run stops where the current record is full. With an interval of 240, a counter at 200
        // and 128 samples to go, the first 40 complete one record and the other 88 begin the next.
        const auto n = std::min (count - i, meterInterval - meterCounter);
        meterInputPeak = Frame::largestMagnitude (input + i, n, meterInputPeak);
        meterReturnPeak = Frame::largestMagnitude (returned + i, n, meterReturnPeak);
        meterDuckDb = Frame::largestMagnitude (duckDb + i, n, meterDuckDb);

        i += n;
        meterCounter += n;

        if (meterCounter >= meterInterval)
        {
            meterCounter = 0;
            Frame::pushScopeRecord (bus, { meterReturnPeak, meterDuckDb, meterInputPeak, 0.0f });
            meterInputPeak = meterReturnPeak = meterDuckDb = 0.0f;
        }
    }
}

// Also handles the sample on which the bypass ramp lands on 1. Ramps, LFO phase, ducker and meter
// clock keep advancing, so processing resumes from up-to-date values when bypass ends.
void DelayEngine::runBypassedSample (float* const* channels, int i, int numInputs, int numOutputs,
                                     DelayBus& bus, BlockMeters& meters) noexcept
{
    RampValues r;
    ramps.next (r);
    const auto b = bypass.next();

    if (++coefficientCounter >= coefficientInterval)
    {
        coefficientCounter = 0;
        updateCoefficients (r[highpassRamp], r[lowpassRamp]);
    }

    const auto xL = guardInput (channels[0][i]);
    const auto xR = numInputs == 2 ? guardInput (channels[1][i]) : xL;
    const auto p = Frame::Ducker::keyOf (xL, xR);
    ducker.process (p, r[duckRamp]);
    const auto depthDb = ducker.getDepthDb();

    lfoPhase += r[modRateRamp] / sampleRate;

    if (lfoPhase >= 1.0)
        lfoPhase -= 1.0;

    // Fully bypassed: the wet path is silent and cleared once, the output is the dry input.
    if (! cleared)
        clearWet();

    const auto y1 = finiteOrZero (Frame::BypassFade::apply (0.0f, xL, b));
    channels[0][i] = y1;
    meters.peaks[0] = std::max (meters.peaks[0], std::abs (xL));
    meters.peaks[2] = std::max (meters.peaks[2], std::abs (y1));

    if (numOutputs == 2)
    {
        const auto y2 = finiteOrZero (Frame::BypassFade::apply (0.0f, xR, b));
        channels[1][i] = y2;
        meters.peaks[1] = std::max (meters.peaks[1], std::abs (xR));
        meters.peaks[3] = std::max (meters.peaks[3], std::abs (y2));
    }

    const auto silence = 0.0f;
    meters.duckDb = depthDb;
    recordMeters (&p, &silence, &depthDb, 1, bus);
    dspSeconds += 1.0 / sampleRate;
}

void DelayEngine::process (float* const* channels, int numInputs, int numOutputs, int numSamples,
                           const ParameterSnapshot& snapshot, DelayBus& bus, bool hostBypassed,
                           double tempoBpm, bool tempoFallback, double beatsPerBar) noexcept
{
    if (! lines.isAllocated() || numInputs < 1 || numOutputs < 1 || channels == nullptr)
        return;

    numInputs = std::min (numInputs, 2);
    numOutputs = std::min (numOutputs, 2);
    numSamples = std::max (numSamples, 0);

    // This comes before the retarget decision, which reads the bypass target set here.
    setTargets (snapshot, hostBypassed);

    if (! std::isfinite (tempoBpm) || tempoBpm <= 0.0)
        tempoBpm = 120.0;

    if (! std::isfinite (beatsPerBar) || beatsPerBar <= 0.0)
        beatsPerBar = 4.0;

    // Fully bypassed, the times change without a crossfade.
    const auto retarget = ! firstBlock && (bypass.isRamping() || bypass.getTarget() < 1.0f);

    for (int c = 0; c < 2; ++c)
    {
        const auto requested = requestedTimeMs (c, snapshot, tempoBpm, beatsPerBar);
        // Reads use the capped time, but both values go to the bus, so a reader can tell that a
        // request was cut short.
        const auto actual = std::clamp (requested, 1.0, maxTimeMs);
        const auto samples = actual * sampleRate * 0.001;

        if (retarget)
        {
            retargetDelay (c, samples);
        }
        else
        {
            // Setting all three positions together and stopping the countdown leaves no
            // half-finished crossfade or pending time behind.
            auto& d = delay[(size_t) c];
            d.previousDelay = d.currentDelay = d.pendingDelay = samples;
            d.fadeCountdown = 0;
        }

        bus.timeMs[(size_t) c].exchange ((float) actual);
        bus.requestedMs[(size_t) c].exchange ((float) requested);
    }

    firstBlock = false;
    bus.tempoBpm.exchange ((float) tempoBpm);
    bus.beatsPerBar.exchange ((float) beatsPerBar);
    bus.tempoFallback.exchange (tempoFallback);

    BlockMeters meters;

    for (int i = 0; i < numSamples;)
    {
        // The wet path runs in chunks while the engine is not fully bypassed; a chunk ends
        // before the sample on which the bypass fade lands.
        const auto runs = ! (bypass.getCurrent() >= 1.0f && ! bypass.isRamping())
                       && ! (bypass.getTarget() >= 1.0f && bypass.getRemaining() == 1);

        if (runs)
        {
            auto n = std::min (numSamples - i, maxChunk);

            // At 48 kHz the fade into bypass takes 240 samples, for instance chunks of 128 and 111
            // and then one bypassed sample that lands on 1. At least 2 samples remain here, so n
            // cannot become 0.
            if (bypass.getTarget() >= 1.0f && bypass.isRamping())
                n = std::min (n, bypass.getRemaining() - 1);

            n = std::min (n, readDistance());
            runChunk (channels, i, n, numInputs, numOutputs, bus, meters);
            i += n;
        }
        else
        {
            runBypassedSample (channels, i, numInputs, numOutputs, bus, meters);
            ++i;
        }
    }

    const auto& blockPeaks = meters.peaks;
    const auto blockReturnPeak = meters.returnPeak;
    const auto depthDb = meters.duckDb;

    bus.duckDb.exchange (depthDb);
    bus.returnPeak.exchange (blockReturnPeak);
    // Wrapping at an hour keeps the float fine enough, with steps of about 0.24 ms just below
    // 3600; the double itself runs on.
    bus.dspSeconds.exchange ((float) std::fmod (dspSeconds, 3600.0));
    Frame::mergePeaks (bus, blockPeaks);
}

} // namespace Delay
