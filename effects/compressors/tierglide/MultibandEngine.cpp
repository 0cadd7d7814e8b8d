/*
 * Splits the input into four bands, computes a gain for each, sums them again and blends the
 * result with an equally delayed dry signal, in place. prepare() must come first: it fixes the
 * rate and geometry, seeds the smoothed values and ends in reset(). process() then turns the
 * parameters into targets once per block and glides towards them sample by sample, with the four
 * bands side by side in the lanes of one vector. The lane state lives in locals during a block and
 * is written back before anything else reads it. Every 256 samples finishFrame() publishes the
 * readings and the frame to the monitor.
 */
#include "MultibandEngine.h"

#include "BandGain.h"
#include "Float4.h"

#include "frame/dsp/FastMath.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <system_error>

namespace Tierglide
{

namespace
{
    // The level gates compare mean squares with their thresholds: 10 log10 (power) above -69 dB
    // (a band) or -57 dB (the input) opens, below -72 dB or -60 dB closes after the hold.
    constexpr float bandOpenPower = 1.2589254e-7f;    // -69 dB
    // The 3 dB between opening and closing keeps a level near the threshold from switching the
    // gate back and forth.
    constexpr float bandClosePower = 6.3095734e-8f;   // -72 dB
    constexpr float inputOpenPower = 1.9952623e-6f;   // -57 dB
    constexpr float inputClosePower = 1.0e-6f;        // -60 dB

    // Both floors stand for -240 dB, one as a power and one as an amplitude, and keep log2 finite
    // for silence.
    constexpr float powerFloor = 1.0e-24f;
    constexpr float peakFloor = 1.0e-12f;
    constexpr float unityRatio = 1.00001f;

    /** A sample the engine can work with: non-finite reads as 0, the rest within +-10^6. */
    inline float guardInput (float x) noexcept
    {
        return Frame::guardSample (x, 1.0e6f);
    }

    /** 1 - e^(-ln 10 / (ms * rate / 1000)): covers 90 % of a step in ms. */
    inline float ninetyPercentCoefficient (float ms, double rate) noexcept
    {
        // With 10 ms at 48 kHz the exponent is ln 10 / 480, so the coefficient is about 0.0048 and
        // a tenth of the step is left after 480 samples.
        return (float) (1.0 - std::exp (-std::log (10.0) / ((double) ms * rate * 0.001)));
    }

    // Replaces non-finite values only. Ranges are not checked here; the code that uses a value
    // clamps it where it needs to.
    ParameterSnapshot sanitised (const ParameterSnapshot& values) noexcept
    {
        ParameterSnapshot result;

        for (size_t i = 0; i < values.size(); ++i)
            result[i] = std::isfinite (values[i]) ? values[i] : defaultParameterValues[i];

        return result;
    }
}

// The order matters: the rate decides the geometry, designer and splitter are built on that
// geometry, and reset() reads currentParams. The response and crossovers are published last, after
// the splitter has been reset.
void MultibandEngine::prepare (double rate, const ParameterSnapshot& values, MonitorState& monitor)
{
    sampleRate = std::isfinite (rate) ? std::clamp (rate, minimumRate, maximumRate) : 48000.0;
    currentParams = sanitised (values);
    const auto& p = currentParams;

    // These four are seeded here because reset() leaves them alone, so after a reset they carry on
    // from where they were.
    for (int b = 0; b < numBands; ++b)
    {
        lanes.threshold[b] = p[(size_t) bandIndex (b, thresholdRow)];
        lanes.ratio[b] = p[(size_t) bandIndex (b, ratioRow)];
        lanes.range[b] = p[(size_t) bandIndex (b, rangeRow)];
        lanes.window[b] = p[(size_t) bandIndex (b, windowRow)];
    }

    // The split: the first set is designed here, later ones on the designer thread.
    geometry = FirGeometry::forRate (sampleRate);
    const auto crossovers = constrainCrossovers (p[0], p[1], p[2], sampleRate);
    designer.prepare (sampleRate, geometry, crossovers);
    splitter.prepare (geometry);

    // A thread that cannot be started must not make preparation fail. The flag makes process() put
    // out the delayed input instead, with the reported latency unchanged.
    try
    {
        designer.start();
        designerMissing = false;
    }
    catch (const std::system_error&)
    {
        designerMissing = true;
    }

    smooth15 = Frame::onePoleStepFromTime (0.015, sampleRate);
    smooth100 = Frame::onePoleStepFromTime (0.1, sampleRate);
    peakDecay = Frame::onePoleFromTime (0.004, sampleRate);
    // 80 ms, or 3840 samples at 48 kHz, shared by the input gate and the band gates.
    holdSamples = (int) (sampleRate * 0.08);

    monitor.sampleRate.store (sampleRate);
    monitor.latency.store (geometry.latency());
    monitor.firLength.store (geometry.firLength);
    monitor.designerMissing.store (designerMissing);

    reset (monitor);

    const auto& response = splitter.displayedResponse();

    for (size_t f = 0; f < 3; ++f)
        for (size_t k = 0; k < (size_t) responsePoints; ++k)
            monitor.response[f][k].store (response[f][k], std::memory_order_relaxed);

    for (size_t i = 0; i < 3; ++i)
        monitor.crossoverHz[i].store (splitter.displayedHz()[i]);
}

void MultibandEngine::reset (MonitorState& monitor) noexcept
{
    splitter.reset();

    const auto& p = currentParams;
    bool anySolo = false;

    for (int b = 0; b < numBands; ++b)
        anySolo = anySolo || p[(size_t) bandIndex (b, soloRow)] > 0.5f;

    // The smoothed thresholds, ratios, ranges and windows stay; the rest starts again.
    for (int b = 0; b < numBands; ++b)
    {
        // Zero marks a coefficient as not yet set: process() replaces it with its target in the
        // next block. Without that, the first attack would itself fade in over the 15 ms
        // smoothing.
        lanes.attackCoef[b] = lanes.releaseCoef[b] = 0.0f;
        lanes.peak[b] = lanes.power[b] = lanes.gainDb[b] = 0.0f;
        lanes.active[b] = 0.0f;
        lanes.hold[b] = 0.0f;
        lanes.mode[b] = (float) std::clamp ((int) p[(size_t) bandIndex (b, modeRow)], 0, 2);
        lanes.makeupDb[b] = p[(size_t) bandIndex (b, makeupRow)];
        lanes.bypassMix[b] = p[(size_t) bandIndex (b, bypassRow)];
        // A solo anywhere silences the bands that are not soloed; with no solo, all four are
        // heard.
        lanes.audible[b] = ! anySolo || p[(size_t) bandIndex (b, soloRow)] > 0.5f ? 1.0f : 0.0f;
    }

    inputActive = false;
    inputHold = 0;
    inputPower = 0.0f;
    warmupCount = 0;
    frameCount = 0;
    frame = {};

    // The mix, trim, bypass and solo smoothers start on the current settings, so a reset does not
    // begin with a fade from older ones.
    soloSmoothed = anySolo ? 1.0 : 0.0;
    mixSmoothed = p[mixIndex] * 0.01;
    outputDbSmoothed = p[outputIndex];
    bypassSmoothed = p[bypassIndex];

    for (auto& gain : monitor.bandGainDb)
        gain.store (0.0f);

    monitor.inputPeak.store (0.0f);
    monitor.outputPeak.store (0.0f);
}

// Works in place on one or two channels and leaves other layouts untouched. Targets are taken once
// per block and hold for its whole length; the smoothers carry on across blocks, so the block size
// does not set the pace of a change.
void MultibandEngine::process (const Block& block, const ParameterSnapshot& values, MonitorState& monitor) noexcept
{
    if (block.numChannels < 1 || block.numChannels > 2 || block.channels == nullptr)
        return;

    const auto stereo = block.numChannels == 2;
    currentParams = sanitised (values);
    const auto& p = currentParams;

    designer.request (constrainCrossovers (p[0], p[1], p[2], sampleRate));

    bool anySolo = false;

    for (int b = 0; b < numBands; ++b)
        anySolo = anySolo || p[(size_t) bandIndex (b, soloRow)] > 0.5f;

    // The block's targets, one lane per band.
    alignas (16) float threshold[numBands], ratio[numBands], range[numBands], window[numBands], attack[numBands], release[numBands],
        rangeLimit[numBands], makeup[numBands], requestedMode[numBands], unity[numBands], bypassed[numBands], audible[numBands];
    auto allUnity = true;

    for (int b = 0; b < numBands; ++b)
    {
        const auto at = [&] (int row) { return p[(size_t) bandIndex (b, row)]; };
        threshold[b] = at (thresholdRow);
        ratio[b] = at (ratioRow);
        range[b] = at (rangeRow);
        window[b] = at (windowRow);
        attack[b] = ninetyPercentCoefficient (std::clamp (at (attackRow), 0.1f, 500.0f), sampleRate);
        release[b] = ninetyPercentCoefficient (std::clamp (at (releaseRow), 10.0f, 3000.0f), sampleRate);
        // A hard bound on the final gain, held to at most 12 dB, while the range given to the gain
        // computer is smoothed and not clamped here.
        rangeLimit[b] = std::clamp (at (rangeRow), 0.0f, 12.0f);
        makeup[b] = std::clamp (at (makeupRow), -12.0f, 12.0f);
        requestedMode[b] = (float) std::clamp ((int) at (modeRow), 0, 2);
        unity[b] = at (ratioRow) <= unityRatio ? 1.0f : 0.0f;
        bypassed[b] = at (bypassRow) > 0.5f ? 1.0f : 0.0f;
        audible[b] = ! anySolo || at (soloRow) > 0.5f ? 1.0f : 0.0f;
        allUnity = allUnity && unity[b] != 0.0f;

        // Coefficients start at their targets after a reset.
        if (lanes.attackCoef[b] == 0.0f)
            lanes.attackCoef[b] = attack[b];

        if (lanes.releaseCoef[b] == 0.0f)
            lanes.releaseCoef[b] = release[b];
    }

    const auto mixTarget = (double) std::clamp (p[mixIndex] * 0.01f, 0.0f, 1.0f);
    const auto outputTarget = std::clamp (p[outputIndex], -24.0f, 12.0f);
    const auto bypassTarget = block.hostBypassed || p[bypassIndex] > 0.5f ? 1.0 : 0.0;
    const auto soloTarget = anySolo ? 1.0 : 0.0;
    // The cap keeps the warm-up counter from overflowing. It lies 900 ms beyond boostAfter, so a
    // capped counter still allows boosts.
    const auto warmupLimit = geometry.latency() + (int) sampleRate;
    // The latency must pass before real signal arrives, and the 100 ms level average needs time to
    // settle. With a latency of 4352 at 48 kHz this is 9152, so a boost is possible from the
    // 9153rd sample.
    const auto boostAfter = geometry.latency() + (int) (sampleRate * 0.1);
    const auto smooth = (double) smooth15;
    const auto s15 = smooth15, s100 = smooth100, decay = peakDecay;
    const auto hold = holdSamples;
    const auto stereoWeight = stereo ? 0.5f : 0.0f;
    // 0.166096405 is log2 (10) / 20, which turns decibels into a power of two: 6.02 dB gives 2^1,
    // a factor of 2.
    float outputGain = Frame::FastMath::exp2 (outputDbSmoothed * 0.166096405f);
    float outputGainDb = outputDbSmoothed;

    // The splitter writes into the engine's own buffers. The bands are interleaved, four values
    // per sample, so that one load fetches all four.
    BandSplitter::Output split;
    split.bands[0] = bandSamples[0].data();
    split.bands[1] = bandSamples[1].data();
    split.dry[0] = dry[0].data();
    split.dry[1] = dry[1].data();

    // The bands' state in registers for the block, one lane per band.
    const Float4 s15v (s15), s100v (s100), decayv (decay), zero (0.0f), one (1.0f);
    const auto targetThreshold = Float4::load (threshold), targetRatio = Float4::load (ratio);
    const auto targetRange = Float4::load (range), targetWindow = Float4::load (window);
    const auto targetAttack = Float4::load (attack), targetRelease = Float4::load (release);
    const auto limit = Float4::load (rangeLimit), targetMakeup = Float4::load (makeup), targetMode = Float4::load (requestedMode);
    const auto unityMask = Float4::load (unity) != zero, bypassedMask = Float4::load (bypassed) != zero;
    const auto targetBypass = Float4::load (bypassed), targetAudible = Float4::load (audible);

    auto thresholdNow = Float4::load (lanes.threshold), ratioNow = Float4::load (lanes.ratio);
    auto rangeNow = Float4::load (lanes.range), windowNow = Float4::load (lanes.window);
    auto attackCoef = Float4::load (lanes.attackCoef), releaseCoef = Float4::load (lanes.releaseCoef);
    auto peak = Float4::load (lanes.peak), power = Float4::load (lanes.power), gainDb = Float4::load (lanes.gainDb);
    auto makeupDb = Float4::load (lanes.makeupDb), bypassMix = Float4::load (lanes.bypassMix), audibleNow = Float4::load (lanes.audible);
    auto mode = Float4::load (lanes.mode), active = Float4::load (lanes.active), holdLeft = Float4::load (lanes.hold);

    // Must run before finishFrame(), which reads lanes, and at the end of the block, or the next
    // block would start from stale state.
    const auto storeLanes = [&]
    {
        thresholdNow.store (lanes.threshold);
        ratioNow.store (lanes.ratio);
        rangeNow.store (lanes.range);
        windowNow.store (lanes.window);
        attackCoef.store (lanes.attackCoef);
        releaseCoef.store (lanes.releaseCoef);
        peak.store (lanes.peak);
        power.store (lanes.power);
        gainDb.store (lanes.gainDb);
        makeupDb.store (lanes.makeupDb);
        bypassMix.store (lanes.bypassMix);
        audibleNow.store (lanes.audible);
        mode.store (lanes.mode);
        active.store (lanes.active);
        holdLeft.store (lanes.hold);
    };

    // Cuts the host's block wherever the splitter's own block ends. With 200 samples left there, a
    // block of 512 is processed as 200 first and the rest after. An empty block leaves the signal
    // state unchanged.
    for (int done = 0; done < block.numSamples;)
    {
        const auto n = std::min (block.numSamples - done, splitter.samplesToBlockEnd());
        float* outL = block.channels[0] + done;
        float* outR = stereo ? block.channels[1] + done : nullptr;

        for (int i = 0; i < n; ++i)
        {
            // The input is copied before any output is written, because both share the host's
            // buffer. Mono fills both sides, so the code below needs no separate path.
            input[0][(size_t) i] = guardInput (outL[i]);
            input[1][(size_t) i] = stereo ? guardInput (outR[i]) : input[0][(size_t) i];
        }

        splitter.split (input[0].data(), input[1].data(), n, split, block.offline);

        for (int i = 0; i < n; ++i)
        {
            const auto dryL = dry[0][(size_t) i], dryR = dry[1][(size_t) i];
            const auto bandsL = Float4::load (bandSamples[0].data() + 4 * i);
            const auto bandsR = Float4::load (bandSamples[1].data() + 4 * i);

            // Input gate and warm-up.
            const auto m = std::max (std::abs (dryL), std::abs (dryR));
            // The gate listens to the delayed dry signal, so it opens in step with the bands. It
            // averages the square of the louder channel over about 100 ms.
            inputPower += (m * m - inputPower) * s100;

            // Between the two thresholds neither the state nor the hold changes. Below the lower
            // one the hold counts down, and the gate closes on the next sample after it reaches 0.
            if (inputPower > inputOpenPower)
            {
                inputActive = true;
                inputHold = hold;
            }
            else if (inputPower < inputClosePower)
            {
                if (inputHold < 1)
                    inputActive = false;
                else
                    --inputHold;
            }

            const auto boostBlocked = ! (warmupCount + 1 > boostAfter && inputActive);
            warmupCount = std::min (warmupCount + 1, warmupLimit);
            soloSmoothed += (soloTarget - soloSmoothed) * smooth;

            // Smoothing, detectors and the bands' level gates.
            thresholdNow = thresholdNow + (targetThreshold - thresholdNow) * s15v;
            ratioNow = ratioNow + (targetRatio - ratioNow) * s15v;
            rangeNow = rangeNow + (targetRange - rangeNow) * s15v;
            windowNow = windowNow + (targetWindow - windowNow) * s15v;
            attackCoef = attackCoef + (targetAttack - attackCoef) * s15v;
            releaseCoef = releaseCoef + (targetRelease - releaseCoef) * s15v;

            // The louder channel drives each band, so both channels get the same gain and the
            // stereo image does not shift.
            const auto pk = max (abs (bandsL), abs (bandsR));
            // The peak rises at once and decays with a 4 ms time constant.
            peak = max (peak * decayv, pk);
            const auto square = stereo ? (bandsL * bandsL + bandsR * bandsR) * Float4 (stereoWeight) : pk * pk;
            power = power + (square - power) * s100v;

            // The same gate as for the input, written as selects because each lane may be in
            // another state: open refills the hold, closing spends it, and anything between keeps
            // what it had.
            const auto open = power > Float4 (bandOpenPower);
            const auto closing = power < Float4 (bandClosePower);
            const auto held = holdLeft >= one;
            active = select (open, one, select (closing & ! held, zero, active));
            holdLeft = select (open, Float4 ((float) hold), select (closing & held, holdLeft - one, holdLeft));

            // A new mode waits until the gain has come back to 0 dB.
            const auto differs = targetMode != mode;
            // Until the gain is within 0.001 dB of zero, the old mode stays and the target below
            // is forced to 0, so the curve never swaps under an audible gain.
            const auto switches = differs & (abs (gainDb) < Float4 (0.001f));
            mode = select (switches, targetMode, mode);
            gainDb = select (switches, zero, gainDb);
            const auto changing = differs & ! switches;

            if (allUnity)
            {
                gainDb = zero;  // a ratio of 1 holds every band at 0 dB whatever the rest says
            }
            else
            {
                const auto stabilise = mode == Float4 ((float) stabilize);
                // One mode measures the mean square, the others the decaying peak.
                const auto detected = select (stabilise, max (power, Float4 (powerFloor)), max (peak, Float4 (peakFloor)));
                // 6.02 * log2 (x) is 20 log10 (x), right for a peak; a power needs half of it. A
                // power of 0.25 and a peak of 0.5 both come out at -6.02 dB.
                const auto level = Float4 (6.02059991f) * log2 (detected) * select (stabilise, Float4 (0.5f), one);
                auto g = computeBandGains (mode, level, thresholdNow, ratioNow, rangeNow, windowNow);

                // Holds back upward gain only, while the engine warms up, the input is quiet or
                // the band's own gate is closed. This keeps background noise from being lifted;
                // cuts still pass.
                const auto noBoost = stabilise & (g > zero) & (((boostBlocked ? one : zero) != zero) | (active == zero));
                // Only the target becomes 0, so the gain glides back instead of jumping.
                g = select (changing | bypassedMask | noBoost, zero, g);

                // The gain returns to 0 before it may change sign.
                auto c = gainDb;
                // With the gain at -3 dB and a target of +2 dB, the target reads 0 until the gain
                // is within 0.001 dB of it. Then the gain is set to 0 and the +2 dB counts.
                const auto opposite = c * g < zero;
                const auto small = abs (c) < Float4 (0.001f);
                c = select (opposite & small, zero, c);
                g = select (opposite & ! small, zero, g);

                // A gain moving away from 0 uses the attack and one returning to 0 the release,
                // for boosts and cuts alike.
                const auto coefficient = select (abs (g) <= abs (c), releaseCoef, attackCoef);
                auto next = c + (g - c) * coefficient;
                // The comparison is false for NaN and infinity, so a bad value becomes 0 dB
                // instead of staying in the feedback. The limit is not smoothed: a smaller range
                // cuts the gain back at once.
                next = select (abs (next) <= Float4 (FLT_MAX), next, zero);
                next = min (max (next, zero - limit), limit);
                gainDb = select (unityMask, zero, next);
            }

            // Makeup, band bypass, solo and the sum of the bands.
            makeupDb = makeupDb + (targetMakeup - makeupDb) * s15v;
            bypassMix = bypassMix + (targetBypass - bypassMix) * s15v;
            audibleNow = audibleNow + (targetAudible - audibleNow) * s15v;

            // At 0 dB (every band at rest without makeup) the power is exactly 1: no boost.
            const auto totalDb = makeupDb + gainDb;
            const auto boost = (totalDb != zero).anyOf() ? exp2 (totalDb * Float4 (0.166096405f)) - one : zero;
            // The bypass fades only the part above or below unity. With +6.02 dB, boost is 1, and
            // a half-way bypass gives a factor of 1.5. Solo scales the whole band, so it can reach
            // silence.
            const auto factor = (boost * (one - bypassMix) + one) * audibleNow;
            const auto sumL = (factor * bandsL).sum();
            const auto sumR = (factor * bandsR).sum();

            // Mix with the aligned dry signal, trim, and the global bypass.
            mixSmoothed += (mixTarget - mixSmoothed) * smooth;
            outputDbSmoothed += (outputTarget - outputDbSmoothed) * s15;
            bypassSmoothed += (bypassTarget - bypassSmoothed) * smooth;

            // The power is computed again only while the trim is moving.
            if (outputDbSmoothed != outputGainDb)
            {
                outputGainDb = outputDbSmoothed;
                outputGain = Frame::FastMath::exp2 (outputGainDb * 0.166096405f);
            }

            // Solo pushes the blend to fully wet without touching the stored mix. A mix of 40 %
            // with solo half faded in gives 0.4 + 0.6 * 0.5 = 0.7.
            const auto effectiveMix = (float) (mixSmoothed + (1.0 - mixSmoothed) * soloSmoothed);
            const auto wetL = (dryL + (sumL - dryL) * effectiveMix) * outputGain;
            const auto wetR = (dryR + (sumR - dryR) * effectiveMix) * outputGain;
            // The blend is towards the untrimmed dry signal, so a full bypass leaves out the trim
            // as well as the bands.
            auto yL = wetL + (dryL - wetL) * (float) bypassSmoothed;
            auto yR = wetR + (dryR - wetR) * (float) bypassSmoothed;

            // Comes after the smoothers, which keep running, and overrides mix, trim and bypass.
            if (designerMissing)
            {
                yL = dryL;
                yR = dryR;
            }

            yL = isFiniteValue (yL) ? yL : 0.0f;
            yR = isFiniteValue (yR) ? yR : 0.0f;
            outL[i] = yL;

            if (stereo)
                outR[i] = yR;

            // The analysis frame.
            frame.inputLeft[frameCount] = dryL;
            frame.inputRight[frameCount] = dryR;
            // The input stored here is the delayed one, so both curves line up in time. In mono
            // the right side is still filled, though it is not played.
            frame.outputLeft[frameCount] = yL;
            frame.outputRight[frameCount] = yR;
            frame.inputPeak = std::max (frame.inputPeak, m);
            frame.outputPeak = std::max (frame.outputPeak, std::max (std::abs (yL), std::abs (yR)));

            // The count is kept between blocks, so a frame may span several of them, and one block
            // may finish several frames.
            if (++frameCount == AnalysisFrame::length)
            {
                storeLanes();
                finishFrame (monitor);
            }
        }

        done += n;
    }

    storeLanes();
}

void MultibandEngine::finishFrame (MonitorState& monitor) noexcept
{
    for (int b = 0; b < numBands; ++b)
    {
        // Makeup is left out, and the reading follows the bypass fade: -6 dB with the bypass a
        // quarter in shows -4.5 dB.
        const auto shown = (1.0f - lanes.bypassMix[b]) * lanes.gainDb[b];
        frame.bandGainDb[b] = shown;
        monitor.bandGainDb[(size_t) b].store (shown, std::memory_order_relaxed);
    }

    const auto& hz = splitter.displayedHz();

    for (size_t i = 0; i < 3; ++i)
    {
        frame.crossoverHz[i] = hz[i];
        monitor.crossoverHz[i].store (hz[i], std::memory_order_relaxed);
    }

    const auto& response = splitter.displayedResponse();

    for (size_t f = 0; f < 3; ++f)
        for (size_t k = 0; k < (size_t) responsePoints; ++k)
            monitor.response[f][k].store (response[f][k], std::memory_order_relaxed);

    frame.generation = monitor.generation.load (std::memory_order_relaxed);
    monitor.inputPeak.store (frame.inputPeak, std::memory_order_relaxed);
    monitor.outputPeak.store (frame.outputPeak, std::memory_order_relaxed);
    // The result is ignored: a full ring, about 0.68 s of frames at 48 kHz, drops this one, while
    // the atomics above still hold the latest values.
    pushAnalysisFrame (monitor, frame);

    // The sample arrays need no clearing, since the next 256 samples overwrite them; the peaks do,
    // because they are running maxima.
    frameCount = 0;
    frame.inputPeak = 0.0f;
    frame.outputPeak = 0.0f;
}

} // namespace Tierglide
