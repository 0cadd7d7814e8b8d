#include "EqEngine.h"
#include "SlotKernels.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/SimdOps.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Bandwright
{

namespace
{
    double guarded (double value, double fallback, double minimum, double maximum) noexcept
    {
        return std::clamp (std::isfinite (value) ? value : fallback, minimum, maximum);
    }

    /** The detector level in dB of a mean square. */
    double levelOf (double power) noexcept { return 10.0 * std::log10 (std::max (power, 1.0e-12)); }

    bool same (double a, double b) noexcept { return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b); }

    template <size_t N>
    bool sameValues (const std::array<double, N>& a, const std::array<double, N>& b) noexcept
    {
        for (size_t i = 0; i < N; ++i)
            if (! same (a[i], b[i]))
                return false;

        return true;
    }

    /** Equal to the bit: the same switches, choices and values. */
    bool sameSettings (const EqBandSettings& a, const EqBandSettings& b) noexcept
    {
        return a.active == b.active && a.bypass == b.bypass && a.dynamics == b.dynamics && a.upward == b.upward
            && a.saturation == b.saturation && a.shape == b.shape && a.slope == b.slope && a.scope == b.scope
            && a.saturationType == b.saturationType && same (a.frequencyHz, b.frequencyHz) && same (a.gainDb, b.gainDb)
            && same (a.q, b.q) && same (a.thresholdDb, b.thresholdDb) && same (a.ratio, b.ratio) && same (a.attackMs, b.attackMs)
            && same (a.releaseMs, b.releaseMs) && same (a.driveDb, b.driveDb);
    }

    /** A slot that does not exist and has faded out already rests in its initial state; a
        control step would only copy the settings into it again, which publish() shows instead. */
    bool isResting (const EqBandState& s, const EqBandSettings& b) noexcept
    {
        return ! b.active && ! s.initialised && s.activity == 0.0 && s.pristine;
    }

    using SlotKernels::Chunk;
    using SlotKernels::glide;
}

EqEngine::EqEngine() noexcept
    : chunkSlots (SlotKernels::chunkSlots().pick())
{
}

void EqEngine::useInstructionSet (Frame::Simd::Level level) noexcept
{
    chunkSlots = SlotKernels::chunkSlots().pick (level);
    shortcuts = level != Frame::Simd::Level::plain;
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

bool EqEngine::glideWeights (EqBandState& s, const EqBandSettings& b) const noexcept
{
    const auto before = s.typeWeights;

    for (int type = 0; type < 3; ++type)
        s.typeWeights[(size_t) type] = glide (s.typeWeights[(size_t) type], b.saturationType == type ? 1.0 : 0.0, fastCoefficient);

    return sameValues (before, s.typeWeights);
}

void EqEngine::followLevel (EqBandState& s, const EqBandSettings& b) noexcept
{
    if (b.dynamics || ! shortcuts)
    {
        s.levelDb = levelOf (s.detectorPower);
        s.levelPending = false;
        const auto over = std::max (s.levelDb - s.thresholdDb, 0.0);
        s.targetGainDb = ! b.dynamics ? 0.0
                       : b.upward ? std::min ((s.ratio - 1.0) * over, 12.0)
                                  : -std::min ((1.0 - 1.0 / s.ratio) * over, 12.0);
    }
    else
    {
        // Only the display reads the level: its logarithm waits for the end of the block.
        s.levelPower = s.detectorPower;
        s.levelPending = true;
        s.targetGainDb = 0.0;
    }

    const auto cut = isCut (s.settings.shape);
    const auto designGainDb = std::clamp (s.gainDb + (cut ? 0.0 : s.dynamicGainDb), -30.0, 30.0);

    // Settled glides give the same design again; only a change redesigns.
    const auto moved = ! s.designed || s.frequencyHz != s.designedFrequencyHz || s.q != s.designedQ;

    if (moved || designGainDb != s.designedGainDb)
    {
        // A bell or shelf whose gain alone moved (with its dynamics) keeps its pre-warped frequency.
        if (moved || ! shortcuts || cut)
        {
            auto design = s.settings;
            design.frequencyHz = s.frequencyHz;
            design.q = s.q;
            design.gainDb = designGainDb;
            s.cascade = designCutCascade (rate, design);
            s.prewarped = prewarp (rate, design.frequencyHz);
        }
        else
        {
            // A fresh cascade with its first section designed, written in place.
            s.cascade.sections[0] = designSvfPrewarped (s.prewarped, s.q, s.settings.shape, designGainDb);
            s.cascade.sections[1] = s.cascade.sections[2] = FilterSection {};
            s.cascade.count = 1;
        }

        // The detector depends on the frequency, Q and shape alone, not on the (dynamic) gain.
        if (moved || ! shortcuts)
            s.detector = designDetector (rate, s.frequencyHz, s.q, s.settings.shape);

        s.designed = true;
        s.designedFrequencyHz = s.frequencyHz;
        s.designedQ = s.q;
        s.designedGainDb = designGainDb;
    }

    const auto g = s.dynamicGainDb;
    s.cutDepth = g <= 0.0 ? std::clamp (-g / 12.0, 0.0, 1.0) : -(std::pow (10.0, g / 20.0) - 1.0);
}

void EqEngine::updateBandControls (const EqSettings& settings) noexcept
{
    for (size_t n = 0; n < liveCount; ++n)
    {
        const auto slot = (size_t) live[n];
        const auto& b = settings.bands[slot];
        auto& s = bands[slot];

        // A slot that does not exist and has faded out already rests in its initial state; the
        // full step would only copy the settings into it again, which publish() shows instead.
        if (isResting (s, b))
            continue;

        // A slot whose every glide stood still in its last step, for these very settings,
        // stands still again: only its level, dynamic gain target, design and cut depth move.
        if (shortcuts && s.settled && sameSettings (b, s.settledFor))
        {
            // The shaper weights take long to die away after a change of type; they glide on
            // their own until they stand still as well.
            if (! s.weightsSettled)
                s.weightsSettled = glideWeights (s, b);

            followLevel (s, b);
            continue;
        }

        s.settled = false;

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

        const std::array<double, 9> before { s.activity, s.frequencyHz, s.gainDb, s.q, s.thresholdDb, s.ratio, s.driveDb,
                                             s.saturationAmount, s.dynamicsAmount };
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

        s.weightsSettled = glideWeights (s, b);

        const auto attackMs = guarded (b.attackMs, 10.0, 0.1, 200.0), releaseMs = guarded (b.releaseMs, 150.0, 5.0, 3000.0);

        if (attackMs != s.attackMs || ! s.designed)
            s.attackCoefficient = std::exp (-1.0 / (attackMs * rate * 0.001));

        if (releaseMs != s.releaseMs || ! s.designed)
            s.releaseCoefficient = std::exp (-1.0 / (releaseMs * rate * 0.001));

        s.attackMs = attackMs;
        s.releaseMs = releaseMs;

        const std::array<double, 9> after { s.activity, s.frequencyHz, s.gainDb, s.q, s.thresholdDb, s.ratio, s.driveDb,
                                            s.saturationAmount, s.dynamicsAmount };
        followLevel (s, b);
        s.settled = ! changed && sameValues (before, after);
        s.settledFor = b;
    }
}

void EqEngine::process (float* const* channels, int numChannels, int numSamples, const EqSettings& settings,
                        EqDisplayState& display) noexcept
{
    const auto lanes = std::clamp (numChannels, 1, 2);

    if (channels != nullptr && numChannels > 0)
    {
        // A slot that does not exist and rests in its initial state stays so for the block: the
        // control steps pass it by.
        liveCount = 0;

        for (size_t slot = 0; slot < bands.size(); ++slot)
        {
            const auto& s = bands[slot];

            if (! shortcuts || ! isResting (s, settings.bands[slot]))
                live[liveCount++] = (std::uint8_t) slot;
        }

        const auto steady = shortcuts && numSamples > 0 && [this, &settings] {
            for (size_t slot = 0; slot < bands.size(); ++slot)
                if (! isSteady (bands[slot], settings.bands[slot]))
                    return false;

            return true;
        }();

        if (steady)
        {
            ++steadyBlocks;
            processSteady (channels, lanes, numSamples, settings, display);
        }
        else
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
    }

    for (auto& s : bands)
    {
        if (s.levelPending)
        {
            s.levelDb = levelOf (s.levelPower);
            s.levelPending = false;
        }
    }

    publish (display, lanes, settings);
}

bool EqEngine::isSteady (const EqBandState& s, const EqBandSettings& b) const noexcept
{
    if (isResting (s, b))
        return true;

    // The fast control step for the same settings, without dynamics, at a gain that stays put.
    if (! (s.settled && sameSettings (b, s.settledFor)) || b.dynamics || ! same (s.targetGainDb, 0.0)
        || s.dynamicGainDb != s.targetGainDb)
        return false;

    // Shaper weights still on their way matter only to a slot that saturates, and there only
    // while above 1e-6: a weight falling to 0 below that stays out of the sum.
    if (! s.weightsSettled && s.driveDb * s.saturationAmount > 1.0e-8)
    {
        for (int type = 0; type < 3; ++type)
        {
            const auto w = s.typeWeights[(size_t) type];
            const auto target = b.saturationType == type ? 1.0 : 0.0;

            if (! same (glide (w, target, fastCoefficient), w) && ! (target == 0.0 && w <= 1.0e-6))
                return false;
        }
    }

    // ... which designs what the slot runs already and finds the cut depth it has.
    const auto designGain = std::clamp (s.gainDb + (isCut (s.settings.shape) ? 0.0 : s.dynamicGainDb), -30.0, 30.0);

    if (! s.designed || s.frequencyHz != s.designedFrequencyHz || s.q != s.designedQ || designGain != s.designedGainDb)
        return false;

    const auto g = s.dynamicGainDb;
    return same (s.cutDepth, g <= 0.0 ? std::clamp (-g / 12.0, 0.0, 1.0) : -(std::pow (10.0, g / 20.0) - 1.0));
}

void EqEngine::processSteady (float* const* channels, int lanes, int numSamples, const EqSettings& settings, EqDisplayState& display) noexcept
{
    // Every control step of the block would leave every slot as it is, but for the level a slot
    // without dynamics shows: its mean square at the last step. So the block runs in long spans,
    // split at that step.
    const auto phase = controlPhase % controlInterval;
    const auto firstStep = (controlInterval - phase) % controlInterval;
    const auto lastStep = firstStep < numSamples ? firstStep + (numSamples - 1 - firstStep) / controlInterval * controlInterval : -1;

    const auto run = [&] (int from, int to) {
        for (auto start = from; start < to;)
        {
            const auto length = std::min (to - start, (int) SlotKernels::Chunk::capacity);
            processChunk (channels, lanes, start, length, settings.bypassed, display);
            start += length;
        }
    };

    if (lastStep >= 0)
    {
        // The shaper weights of slots that do not saturate glide on at every step.
        const auto steps = (lastStep - firstStep) / controlInterval + 1;

        for (size_t slot = 0; slot < bands.size(); ++slot)
        {
            auto& s = bands[slot];

            for (int step = 0; step < steps && ! s.weightsSettled && ! isResting (s, settings.bands[slot]); ++step)
                s.weightsSettled = glideWeights (s, settings.bands[slot]);
        }

        run (0, lastStep);

        for (size_t slot = 0; slot < bands.size(); ++slot)
        {
            auto& s = bands[slot];

            if (! isResting (s, settings.bands[slot]))
            {
                s.levelPower = s.detectorPower;
                s.levelPending = true;
            }
        }
    }

    run (std::max (lastStep, 0), numSamples);
    controlPhase = (phase + numSamples - 1) % controlInterval + 1;
}

void EqEngine::processChunk (float* const* channels, int lanes, int start, int length, bool bypassed, EqDisplayState& display) noexcept
{
    auto* outL = channels[0] + start;
    auto* outR = lanes == 2 ? channels[1] + start : nullptr;

    if (shortcuts && std::none_of (bands.begin(), bands.end(), SlotKernels::isRunning))
    {
        passChunk (outL, outR, length, bypassed, display);
        return;
    }

    auto& c = chunk;
    const auto* inR = outR != nullptr ? outR : outL;

    // The input in double, non-finite samples as 0; in mono both lanes hear the one channel.
   #if FRAME_SIMD_X86
    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const auto x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (outL + i), _mm_load_ss (inR + i)));
        const auto guarded = Frame::SimdOps::zeroUnlessFinite (x);
        _mm_store_pd (&c.dry[2 * i], guarded);
        _mm_store_pd (&c.run[2 * i], guarded);
    }
   #else
    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const double l = outL[i], r = inR[i];
        c.dryL (i) = c.left (i) = std::isfinite (l) ? l : 0.0;
        c.dryR (i) = c.right (i) = std::isfinite (r) ? r : 0.0;
    }
   #endif

    chunkSlots (bands, lanes, length, levelCoefficient, dcCoefficient, c);

    if (lanes == 1)
        for (size_t i = 0; i < (size_t) length; ++i)
            c.right (i) = c.left (i);

    // The bypass fade per sample, then both channels side by side: the crossfade, non-finite to
    // 0, limited to +/-1e12.
    const auto target = bypassed ? 0.0 : 1.0;
    alignas (16) std::array<float, 2 * Chunk::capacity> out;
    alignas (16) std::array<float, 2 * Chunk::capacity> dry;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        if (wet != target) // settled, the fade would give the target again
            wet = glide (wet, target, wetCoefficient);

       #if FRAME_SIMD_X86
        const auto d = _mm_load_pd (&c.dry[2 * i]);
        const auto value = _mm_add_pd (d, _mm_mul_pd (_mm_sub_pd (_mm_load_pd (&c.run[2 * i]), d), _mm_set1_pd (wet)));
        const auto finite = Frame::SimdOps::finiteMask (value);
        const auto limited = _mm_min_pd (_mm_max_pd (value, _mm_set1_pd (-1.0e12)), _mm_set1_pd (1.0e12));
        _mm_storel_pi ((__m64*) &out[2 * i], _mm_cvtpd_ps (_mm_and_pd (limited, finite)));
        _mm_storel_pi ((__m64*) &dry[2 * i], _mm_cvtpd_ps (d));
       #else
        for (size_t j = 0; j < 2; ++j)
        {
            const auto value = c.dry[2 * i + j] + (c.run[2 * i + j] - c.dry[2 * i + j]) * wet;
            out[2 * i + j] = (float) (std::isfinite (value) ? std::clamp (value, -1.0e12, 1.0e12) : 0.0);
            dry[2 * i + j] = (float) c.dry[2 * i + j];
        }
       #endif
    }

    auto& analyser = display.analyser;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const auto index = ringWriteCount++;
        outL[i] = out[2 * i];

        if (outR != nullptr)
            outR[i] = out[2 * i + 1];

        analyser.write (0, index, dry[2 * i]);
        analyser.write (1, index, dry[2 * i + 1]);
        analyser.write (2, index, out[2 * i]);
        analyser.write (3, index, out[2 * i + 1]);
    }
}

void EqEngine::passChunk (float* outL, float* outR, int length, bool bypassed, EqDisplayState& display) noexcept
{
    // With no slot running the processed signal is the dry one, so the crossfade adds (dry - dry)
    // times the fade, +0, to each sample, whatever the fade: the guarded input plus 0 (which
    // turns -0 into +0), limited to +/-1e12, computed in float with the same results. The fade
    // still moves sample by sample.
    const auto target = bypassed ? 0.0 : 1.0;

    for (int i = 0; i < length && wet != target; ++i)
        wet = glide (wet, target, wetCoefficient);

    constexpr auto limit = (float) 1.0e12;
    alignas (16) std::array<float, Chunk::capacity> dryL {}, dryR {}, wetL {}, wetR {};
    const auto* inR = outR != nullptr ? outR : outL;

   #if FRAME_SIMD_X86
    const auto guard = [] (const float* in, float* dry, float* out, size_t i) {
        const auto x = _mm_loadu_ps (in + i);
        const auto finite = Frame::SimdOps::Sse2::finite (x);
        _mm_store_ps (dry + i, finite);
        _mm_store_ps (out + i, _mm_min_ps (_mm_max_ps (_mm_add_ps (finite, _mm_setzero_ps()), _mm_set1_ps (-limit)), _mm_set1_ps (limit)));
    };
    size_t start = 0;

    for (; start + 4 <= (size_t) length; start += 4)
    {
        guard (outL, dryL.data(), wetL.data(), start);
        guard (inR, dryR.data(), wetR.data(), start);
    }
   #else
    size_t start = 0;
   #endif

    for (size_t i = start; i < (size_t) length; ++i)
    {
        const auto l = outL[i], r = inR[i];
        dryL[i] = l - l == 0.0f ? l : 0.0f;
        dryR[i] = r - r == 0.0f ? r : 0.0f;
        wetL[i] = std::clamp (dryL[i] + 0.0f, -limit, limit);
        wetR[i] = std::clamp (dryR[i] + 0.0f, -limit, limit);
    }

    auto& analyser = display.analyser;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const auto index = ringWriteCount++;
        outL[i] = wetL[i];

        if (outR != nullptr)
            outR[i] = wetR[i];

        analyser.write (0, index, dryL[i]);
        analyser.write (1, index, dryR[i]);
        analyser.write (2, index, wetL[i]);
        analyser.write (3, index, wetR[i]);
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
