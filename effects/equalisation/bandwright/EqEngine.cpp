#include "EqEngine.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace Bandwright
{

namespace
{
    constexpr double sqrtHalf = 0.70710678;

    double guarded (double value, double fallback, double minimum, double maximum) noexcept
    {
        return std::clamp (std::isfinite (value) ? value : fallback, minimum, maximum);
    }

    double glide (double value, double target, double coefficient) noexcept
    {
        return (value - target) * coefficient + target;
    }

    /** The samples of one chunk, in double, left and right interleaved: the dry input and the
        running signal. */
    struct Chunk
    {
        static constexpr size_t capacity = EqEngine::controlInterval;
        alignas (16) std::array<double, 2 * capacity> dry {};
        alignas (16) std::array<double, 2 * capacity> run {};

        double& dryL (size_t i) noexcept { return dry[2 * i]; }
        double& dryR (size_t i) noexcept { return dry[2 * i + 1]; }
        double& left (size_t i) noexcept { return run[2 * i]; }
        double& right (size_t i) noexcept { return run[2 * i + 1]; }
    };

    /** What one slot does to one chunk; its per-lane inputs come from input (sample, detector
        inputs, process inputs) and its contributions go back through addBack (sample, deltas).
        The filter and shaper memories live in locals while the chunk runs, so they stay in
        registers; the variants with one plain section and without saturation skip what they
        do not need and compute the same samples. */
    template <int Lanes, bool SingleSection, bool Saturating, typename Input, typename AddBack>
    void runSlotWith (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Input& input, AddBack& addBack) noexcept
    {
        const auto cut = isCut (s.settings.shape);
        const auto cutBlend = s.dynamicsAmount * (s.cutDepth - 1.0);
        const auto saturationScale = s.driveDb / 24.0 * s.saturationAmount;
        const auto activity = s.activity;
        const auto target = s.targetGainDb;
        const auto attack = s.attackCoefficient;
        const auto release = s.releaseCoefficient;
        const auto driveGain = s.driveGain;
        const auto weights = s.typeWeights;
        const auto cascade = s.cascade;
        const auto section = s.cascade.sections[0];
        const auto detector = s.detector;
        auto detectorIn = s.detectorInState;
        auto cascadeState = s.cascadeState;
        auto bandOut = s.bandOutState;
        auto saturation = s.saturation;
        std::array<double, 2> lastBand {};
        auto power = s.detectorPower;
        auto gain = s.dynamicGainDb;

        for (int i = 0; i < length; ++i)
        {
            std::array<double, Lanes> detectorInput {}, x {}, delta {};
            input (i, detectorInput, x);
            double sum = 0.0;

            for (size_t j = 0; j < (size_t) Lanes; ++j)
            {
                const auto d = Frame::processSection (detectorIn[j], detectorInput[j], detector);
                sum += d * d / Lanes;

                auto y = SingleSection ? Frame::processSection (cascadeState[j][0], x[j], section)
                                       : Frame::processCascade (cascadeState[j], x[j], cascade);

                if (cut)
                    y += cutBlend * (y - x[j]);

                const auto v = Frame::processSection (bandOut[j], y, detector);

                if constexpr (Saturating)
                    y += saturationScale * saturateAntialiased (saturation[j], v, driveGain, weights, dcCoefficient);
                else
                    lastBand[j] = v;

                delta[j] = (y - x[j]) * activity;
            }

            if (! std::isfinite (sum))
                sum = 0.0;

            power = (power - sum) * levelCoefficient + sum;

            if (! std::isfinite (power) || std::abs (power) <= 1.0e-25)
                power = 0.0;

            // Attack while the gain moves away from 0 dB, release while it returns.
            if (gain != target) // at its target the glide would give the target again
                gain = glide (gain, target, std::abs (target) > std::abs (gain) ? attack : release);

            addBack (i, delta);
        }

        // Without saturation the shaper waits, settled on the band signal, for it to start.
        if constexpr (! Saturating)
            for (size_t j = 0; j < (size_t) Lanes; ++j)
                if (length > 0)
                    saturation[j] = { lastBand[j], 0.0, 0.0 };

        s.detectorInState = detectorIn;
        s.cascadeState = cascadeState;
        s.bandOutState = bandOut;
        s.saturation = saturation;
        s.detectorPower = power;
        s.dynamicGainDb = gain;
    }

    template <int Lanes, typename Input, typename AddBack>
    void runSlot (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Input&& input, AddBack&& addBack) noexcept
    {
        const auto single = s.cascade.count == 1 && ! s.cascade.sections[0].onePole;

        if (s.driveDb * s.saturationAmount > 1.0e-8)
        {
            if (single)
                runSlotWith<Lanes, true, true> (s, length, levelCoefficient, dcCoefficient, input, addBack);
            else
                runSlotWith<Lanes, false, true> (s, length, levelCoefficient, dcCoefficient, input, addBack);
        }
        else
        {
            if (single)
                runSlotWith<Lanes, true, false> (s, length, levelCoefficient, dcCoefficient, input, addBack);
            else
                runSlotWith<Lanes, false, false> (s, length, levelCoefficient, dcCoefficient, input, addBack);
        }
    }
#if FRAME_SIMD_X86
    /** A Global slot on a stereo chunk: runSlotWith's arithmetic with left and right side by side
        in SSE2 registers, sample for sample the same results. */
    template <bool SingleSection, bool Saturating>
    void runStereoSlotWith (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
    {
        const auto pack = [] (double left, double right) { return _mm_set_pd (right, left); };
        const auto low = [] (__m128d v) { return _mm_cvtsd_f64 (v); };
        const auto high = [] (__m128d v) { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); };

        const auto cut = isCut (s.settings.shape);
        const auto cutBlend = _mm_set1_pd (s.dynamicsAmount * (s.cutDepth - 1.0));
        const auto saturationScale = s.driveDb / 24.0 * s.saturationAmount;
        const auto activity = _mm_set1_pd (s.activity);
        const auto target = s.targetGainDb;
        const auto attack = s.attackCoefficient;
        const auto release = s.releaseCoefficient;
        const auto driveGain = s.driveGain;
        const auto weights = s.typeWeights;
        const auto cascade = s.cascade;
        const auto detector = s.detector;

        auto detectorS1 = pack (s.detectorInState[0].s1, s.detectorInState[1].s1);
        auto detectorS2 = pack (s.detectorInState[0].s2, s.detectorInState[1].s2);
        auto bandS1 = pack (s.bandOutState[0].s1, s.bandOutState[1].s1);
        auto bandS2 = pack (s.bandOutState[0].s2, s.bandOutState[1].s2);
        __m128d cascadeS1[3], cascadeS2[3];

        for (size_t k = 0; k < 3; ++k)
        {
            cascadeS1[k] = pack (s.cascadeState[0][k].s1, s.cascadeState[1][k].s1);
            cascadeS2[k] = pack (s.cascadeState[0][k].s2, s.cascadeState[1][k].s2);
        }

        auto saturation = s.saturation;
        auto lastBand = _mm_setzero_pd();
        SaturationPair shaper {};

        if constexpr (Saturating)
        {
            shaper.previousInput = pack (saturation[0].previousInput, saturation[1].previousInput);
            shaper.previousResidual = pack (saturation[0].previousResidual, saturation[1].previousResidual);
            shaper.output = pack (saturation[0].output, saturation[1].output);

            for (int type = 0; type < 3; ++type)
                shaper.previousIntegrals[type] = saturateIntegralPair (_mm_mul_pd (_mm_set1_pd (driveGain), shaper.previousInput), type);
        }
        auto power = s.detectorPower;
        auto gain = s.dynamicGainDb;

        for (size_t i = 0; i < (size_t) length; ++i)
        {
            const auto dry = _mm_load_pd (&c.dry[2 * i]);
            const auto x = _mm_load_pd (&c.run[2 * i]);

            const auto d = Frame::processSectionPair (detectorS1, detectorS2, dry, detector);
            const auto squares = _mm_mul_pd (d, d);
            auto sum = low (squares) / 2.0;
            sum += high (squares) / 2.0;

            auto y = x;

            if constexpr (SingleSection)
                y = Frame::processSectionPair (cascadeS1[0], cascadeS2[0], y, cascade.sections[0]);
            else
                for (size_t k = 0; k < (size_t) cascade.count; ++k)
                    y = Frame::processSectionPair (cascadeS1[k], cascadeS2[k], y, cascade.sections[k]);

            if (cut)
                y = _mm_add_pd (y, _mm_mul_pd (cutBlend, _mm_sub_pd (y, x)));

            const auto v = Frame::processSectionPair (bandS1, bandS2, y, detector);

            if constexpr (Saturating)
                y = _mm_add_pd (y, _mm_mul_pd (_mm_set1_pd (saturationScale), saturateAntialiasedPair (shaper, v, driveGain, weights, dcCoefficient)));
            else
            {
                lastBand = v;
            }

            const auto delta = _mm_mul_pd (_mm_sub_pd (y, x), activity);
            _mm_store_pd (&c.run[2 * i], _mm_add_pd (x, delta));

            if (! std::isfinite (sum))
                sum = 0.0;

            power = (power - sum) * levelCoefficient + sum;

            if (! std::isfinite (power) || std::abs (power) <= 1.0e-25)
                power = 0.0;

            if (gain != target) // at its target the glide would give the target again
                gain = glide (gain, target, std::abs (target) > std::abs (gain) ? attack : release);
        }

        if constexpr (Saturating)
        {
            saturation[0] = { low (shaper.previousInput), low (shaper.previousResidual), low (shaper.output) };
            saturation[1] = { high (shaper.previousInput), high (shaper.previousResidual), high (shaper.output) };
        }
        else if (length > 0)
        {
            saturation[0] = { low (lastBand), 0.0, 0.0 };
            saturation[1] = { high (lastBand), 0.0, 0.0 };
        }

        const auto unpack = [&low, &high] (__m128d s1, __m128d s2, SectionState& left, SectionState& right) {
            left = { low (s1), low (s2) };
            right = { high (s1), high (s2) };
        };

        unpack (detectorS1, detectorS2, s.detectorInState[0], s.detectorInState[1]);
        unpack (bandS1, bandS2, s.bandOutState[0], s.bandOutState[1]);

        for (size_t k = 0; k < 3; ++k)
            unpack (cascadeS1[k], cascadeS2[k], s.cascadeState[0][k], s.cascadeState[1][k]);

        s.saturation = saturation;
        s.detectorPower = power;
        s.dynamicGainDb = gain;
    }
#endif

    /** Runs a Global slot on a stereo chunk. */
    void runStereoSlot (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
    {
       #if FRAME_SIMD_X86
        const auto single = s.cascade.count == 1 && ! s.cascade.sections[0].onePole;
        const auto saturating = s.driveDb * s.saturationAmount > 1.0e-8;

        if (saturating)
            single ? runStereoSlotWith<true, true> (s, length, levelCoefficient, dcCoefficient, c)
                   : runStereoSlotWith<false, true> (s, length, levelCoefficient, dcCoefficient, c);
        else
            single ? runStereoSlotWith<true, false> (s, length, levelCoefficient, dcCoefficient, c)
                   : runStereoSlotWith<false, false> (s, length, levelCoefficient, dcCoefficient, c);
       #else
        using Two = std::array<double, 2>;
        runSlot<2> (s, length, levelCoefficient, dcCoefficient,
                    [&c] (int i, Two& d, Two& x) {
                        d = { c.dryL ((size_t) i), c.dryR ((size_t) i) };
                        x = { c.left ((size_t) i), c.right ((size_t) i) };
                    },
                    [&c] (int i, const Two& delta) {
                        c.left ((size_t) i) += delta[0];
                        c.right ((size_t) i) += delta[1];
                    });
       #endif
    }
}

void EqEngine::prepare (double sampleRate) noexcept
{
    rate = std::clamp (std::isfinite (sampleRate) ? sampleRate : 48000.0, minimumRate, maximumRate);
    slowCoefficient = std::exp (-controlInterval / (0.025 * rate));
    fastCoefficient = std::exp (-controlInterval / (0.012 * rate));
    wetCoefficient = std::exp (-1.0 / (0.008 * rate));
    levelCoefficient = std::exp (-1.0 / (0.005 * rate));
    dcCoefficient = std::exp (-Frame::twoPi * 10.0 / rate);
    reset();
}

void EqEngine::reset() noexcept
{
    bands.fill (EqBandState {});
    controlPhase = 0;
    wet = 1.0;
}

double EqEngine::guardFrequency (double hz) const noexcept
{
    return guarded (hz, 1000.0, 20.0, std::min (0.45 * rate, 20000.0));
}

void EqEngine::updateBandControls (const EqSettings& settings) noexcept
{
    for (size_t slot = 0; slot < bands.size(); ++slot)
    {
        const auto& b = settings.bands[slot];
        auto& s = bands[slot];

        // A slot that does not exist and has faded out already rests in its initial state; the
        // full step would only copy the settings into it again, which publish() shows instead.
        if (! b.active && ! s.initialised && s.activity == 0.0 && s.pristine)
            continue;

        auto changed = b.shape != s.settings.shape || b.scope != s.settings.scope || b.slope != s.settings.slope;

        // A new structure starts from fresh filter states once the old one has faded out.
        if ((! s.initialised || changed) && s.activity < 1.0e-4)
        {
            s = EqBandState {};
            s.settings = b;
            s.initialised = true;
            s.frequencyHz = guardFrequency (b.frequencyHz);
            s.gainDb = guarded (b.gainDb, 0.0, -30.0, 30.0);
            s.q = guarded (b.q, 1.0, 0.1, 20.0);
            s.thresholdDb = guarded (b.thresholdDb, -24.0, -60.0, 0.0);
            s.ratio = guarded (b.ratio, 2.0, 1.0, 20.0);
            changed = false;
        }

        s.activity = glide (s.activity, b.active && ! b.bypass && ! changed ? 1.0 : 0.0, fastCoefficient);

        if (! b.active && s.activity < 1.0e-6)
        {
            s.activity = 0.0;
            s.initialised = false;
            continue;
        }

        s.pristine = false;

        const auto frequency = guardFrequency (b.frequencyHz);

        if (s.frequencyHz != frequency)
        {
            s.frequencyHz = std::exp (glide (std::log (s.frequencyHz), std::log (frequency), slowCoefficient));

            // The logarithm's round trip can leave the glide an ulp from its end for good.
            if (std::abs (s.frequencyHz - frequency) <= 1.0e-12 * frequency)
                s.frequencyHz = frequency;
        }
        s.gainDb = glide (s.gainDb, guarded (b.gainDb, 0.0, -30.0, 30.0), fastCoefficient);
        s.q = glide (s.q, guarded (b.q, 1.0, 0.1, 20.0), slowCoefficient);
        s.thresholdDb = glide (s.thresholdDb, guarded (b.thresholdDb, -24.0, -60.0, 0.0), slowCoefficient);
        s.ratio = glide (s.ratio, guarded (b.ratio, 2.0, 1.0, 20.0), slowCoefficient);
        const auto driveDb = glide (s.driveDb, guarded (b.driveDb, 0.0, 0.0, 24.0), fastCoefficient);

        if (driveDb != s.driveDb || ! s.designed)
            s.driveGain = std::pow (10.0, driveDb / 20.0);

        s.driveDb = driveDb;
        s.saturationAmount = glide (s.saturationAmount, b.saturation ? 1.0 : 0.0, fastCoefficient);
        s.dynamicsAmount = glide (s.dynamicsAmount, b.dynamics ? 1.0 : 0.0, fastCoefficient);

        for (int type = 0; type < 3; ++type)
            s.typeWeights[(size_t) type] = glide (s.typeWeights[(size_t) type], b.saturationType == type ? 1.0 : 0.0, fastCoefficient);

        const auto attackMs = guarded (b.attackMs, 10.0, 0.1, 200.0), releaseMs = guarded (b.releaseMs, 150.0, 5.0, 3000.0);

        if (attackMs != s.attackMs || ! s.designed)
            s.attackCoefficient = std::exp (-1.0 / (attackMs * rate * 0.001));

        if (releaseMs != s.releaseMs || ! s.designed)
            s.releaseCoefficient = std::exp (-1.0 / (releaseMs * rate * 0.001));

        s.attackMs = attackMs;
        s.releaseMs = releaseMs;

        s.levelDb = 10.0 * std::log10 (std::max (s.detectorPower, 1.0e-12));

        if (b.dynamics)
        {
            const auto over = std::max (s.levelDb - s.thresholdDb, 0.0);
            s.targetGainDb = b.upward ? std::min ((s.ratio - 1.0) * over, 12.0)
                                      : -std::min ((1.0 - 1.0 / s.ratio) * over, 12.0);
        }
        else
        {
            s.targetGainDb = 0.0;
        }

        auto design = s.settings;
        design.frequencyHz = s.frequencyHz;
        design.q = s.q;
        design.gainDb = std::clamp (s.gainDb + (isCut (design.shape) ? 0.0 : s.dynamicGainDb), -30.0, 30.0);

        // Settled glides give the same design again; only a change redesigns.
        if (! s.designed || design.frequencyHz != s.designedFrequencyHz || design.q != s.designedQ || design.gainDb != s.designedGainDb)
        {
            s.cascade = designCutCascade (rate, design);
            s.detector = designDetector (rate, s.frequencyHz, s.q, s.settings.shape);
            s.designed = true;
            s.designedFrequencyHz = design.frequencyHz;
            s.designedQ = design.q;
            s.designedGainDb = design.gainDb;
        }

        const auto g = s.dynamicGainDb;
        s.cutDepth = g <= 0.0 ? std::clamp (-g / 12.0, 0.0, 1.0) : -(std::pow (10.0, g / 20.0) - 1.0);
    }
}

void EqEngine::process (float* const* channels, int numChannels, int numSamples, const EqSettings& settings,
                        EqDisplayState& display) noexcept
{
    const auto lanes = std::clamp (numChannels, 1, 2);

    if (channels != nullptr && numChannels > 0)
    {
        for (int done = 0; done < numSamples;)
        {
            if (controlPhase % controlInterval == 0)
            {
                updateBandControls (settings);
                controlPhase = 0;
            }

            const auto length = std::min (numSamples - done, controlInterval - controlPhase);
            processChunk (channels, lanes, done, length, settings.bypassed, display);
            done += length;
            controlPhase += length;
        }
    }

    publish (display, lanes, settings);
}

void EqEngine::processChunk (float* const* channels, int lanes, int start, int length, bool bypassed, EqDisplayState& display) noexcept
{
    Chunk c;
    auto* outL = channels[0] + start;
    auto* outR = lanes == 2 ? channels[1] + start : nullptr;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const double l = outL[i];
        const auto r = outR != nullptr ? (double) outR[i] : l;
        c.dryL ((size_t) i) = c.left ((size_t) i) = std::isfinite (l) ? l : 0.0;
        c.dryR ((size_t) i) = c.right ((size_t) i) = std::isfinite (r) ? r : 0.0;
    }

    for (auto& s : bands)
    {
        if (! s.initialised || ! (s.activity >= 1.0e-8))
            continue;

        using One = std::array<double, 1>;
        const auto scope = s.settings.scope;

        if (lanes == 1)
        {
            if (scope == side)
                runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                            [] (int, One& d, One& x) { d[0] = 0.0; x[0] = 0.0; },
                            [] (int, const One&) {});
            else
                runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                            [&c] (int i, One& d, One& x) { d[0] = c.dryL ((size_t) i); x[0] = c.left ((size_t) i); },
                            [&c] (int i, const One& delta) { c.left ((size_t) i) += delta[0]; });
            continue;
        }

        switch (scope)
        {
            case mid:
                runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                            [&c] (int i, One& d, One& x) {
                                d[0] = (c.dryL ((size_t) i) + c.dryR ((size_t) i)) * sqrtHalf;
                                x[0] = (c.left ((size_t) i) + c.right ((size_t) i)) * sqrtHalf;
                            },
                            [&c] (int i, const One& delta) {
                                c.left ((size_t) i) += sqrtHalf * delta[0];
                                c.right ((size_t) i) += sqrtHalf * delta[0];
                            });
                break;

            case side:
                runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                            [&c] (int i, One& d, One& x) {
                                d[0] = (c.dryL ((size_t) i) - c.dryR ((size_t) i)) * sqrtHalf;
                                x[0] = (c.left ((size_t) i) - c.right ((size_t) i)) * sqrtHalf;
                            },
                            [&c] (int i, const One& delta) {
                                c.left ((size_t) i) += sqrtHalf * delta[0];
                                c.right ((size_t) i) -= sqrtHalf * delta[0];
                            });
                break;

            case left:
                runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                            [&c] (int i, One& d, One& x) { d[0] = c.dryL ((size_t) i); x[0] = c.left ((size_t) i); },
                            [&c] (int i, const One& delta) { c.left ((size_t) i) += delta[0]; });
                break;

            case right:
                runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                            [&c] (int i, One& d, One& x) { d[0] = c.dryR ((size_t) i); x[0] = c.right ((size_t) i); },
                            [&c] (int i, const One& delta) { c.right ((size_t) i) += delta[0]; });
                break;

            default:
                runStereoSlot (s, length, levelCoefficient, dcCoefficient, c);
                break;
        }
    }

    const auto target = bypassed ? 0.0 : 1.0;
    auto& analyser = display.analyser;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        if (wet != target) // settled, the fade would give the target again
            wet = glide (wet, target, wetCoefficient);

        if (lanes == 1)
            c.right ((size_t) i) = c.left ((size_t) i);

        const auto index = ringWriteCount++;
        const double dry[2] { c.dryL ((size_t) i), c.dryR ((size_t) i) };
        const double running[2] { c.left ((size_t) i), c.right ((size_t) i) };

        for (int j = 0; j < 2; ++j)
        {
            auto out = dry[j] + (running[j] - dry[j]) * wet;
            out = std::isfinite (out) ? std::clamp (out, -1.0e12, 1.0e12) : 0.0;

            if (j == 0)
                outL[i] = (float) out;
            else if (outR != nullptr)
                outR[i] = (float) out;

            analyser.write (j, index, (float) dry[j]);
            analyser.write (2 + j, index, (float) out);
        }
    }
}

void EqEngine::publish (EqDisplayState& display, int lanes, const EqSettings& settings) const noexcept
{
    constexpr auto order = std::memory_order_relaxed;
    display.analyser.publish (ringWriteCount);
    display.sampleRate.store ((float) rate, order);
    display.wetAmount.store ((float) wet, order);
    display.channelCount.store (lanes, order);

    for (size_t slot = 0; slot < bands.size(); ++slot)
    {
        const auto& s = bands[slot];
        auto& d = display.bands[slot];

        // A resting slot shows the values it would start from.
        if (! s.initialised && s.pristine)
        {
            const auto& b = settings.bands[slot];
            d.frequencyHz.store ((float) guardFrequency (b.frequencyHz), order);
            d.gainDb.store ((float) guarded (b.gainDb, 0.0, -30.0, 30.0), order);
            d.q.store ((float) guarded (b.q, 1.0, 0.1, 20.0), order);
            d.activity.store (0.0f, order);
            d.dynamicGainDb.store (0.0f, order);
            d.dynamicsAmount.store (0.0f, order);
            d.levelDb.store ((float) s.levelDb, order);
            d.shape.store (b.shape, order);
            d.slope.store (b.slope, order);
            d.scope.store (b.scope, order);
            continue;
        }

        d.frequencyHz.store ((float) s.frequencyHz, order);
        d.gainDb.store ((float) s.gainDb, order);
        d.q.store ((float) s.q, order);
        d.activity.store ((float) s.activity, order);
        d.dynamicGainDb.store ((float) s.dynamicGainDb, order);
        d.dynamicsAmount.store ((float) s.dynamicsAmount, order);
        d.levelDb.store ((float) s.levelDb, order);
        d.shape.store (s.settings.shape, order);
        d.slope.store (s.settings.slope, order);
        d.scope.store (s.settings.scope, order);
    }
}

} // namespace Bandwright
