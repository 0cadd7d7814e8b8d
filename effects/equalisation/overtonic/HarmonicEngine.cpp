#include "HarmonicEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace Overtonic
{

namespace
{
    constexpr double freshSeconds = 0.25;   // an accepted F0 stays fresh this long
    constexpr double heldSeconds = 0.035;   // after this long without one the status reads held
    constexpr double maximumReductionDb = 24.0;

    double finiteOr (double value, double fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    /** One step of a one-pole glide. Rounding can hold a glide an ulp or two from its end for
        good, so it ends on the target once it is that close. */
    double glide (double value, double target, double coefficient) noexcept
    {
        const auto next = (1.0 - coefficient) * target + coefficient * value;
        return std::abs (next - target) <= 1.0e-12 * std::max (std::abs (target), 1.0) ? target : next;
    }

    bool sameSection (const Frame::FilterSection& a, const Frame::FilterSection& b) noexcept
    {
        return a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 && a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2;
    }

    /** Moves the coefficients a section mixes with by t of the way to the target's (m0 and m2
        are the same in every bell and every band-pass). */
    forcedinline void stepTowards (Frame::FilterSection& s, const Frame::FilterSection& target, double t) noexcept
    {
        s.a1 += t * (target.a1 - s.a1);
        s.a2 += t * (target.a2 - s.a2);
        s.a3 += t * (target.a3 - s.a3);
        s.m1 += t * (target.m1 - s.m1);
    }

    /** The share of the remaining way the coefficients move at each phase 1..16 of a control
        period: 1/16, 1/15, ... 1, so they arrive on its 16th sample. */
    struct PhaseSteps
    {
        constexpr PhaseSteps()
        {
            for (int p = 1; p <= HarmonicEngine::controlInterval; ++p)
                t[(size_t) p] = 1.0 / (HarmonicEngine::controlInterval + 1 - p);
        }

        std::array<double, HarmonicEngine::controlInterval + 1> t {};
    };

    constexpr PhaseSteps phaseSteps;

   #if FRAME_SIMD_X86
    /** Two channels in one SSE2 register, each computing what the scalar section computes. */
    struct Lanes
    {
        __m128d s1, s2;

        explicit Lanes (const std::array<Frame::SectionState, 2>& state) noexcept
            : s1 (_mm_set_pd (state[1].s1, state[0].s1)), s2 (_mm_set_pd (state[1].s2, state[0].s2)) {}

        void store (std::array<Frame::SectionState, 2>& state) const noexcept
        {
            _mm_storel_pd (&state[0].s1, s1);
            _mm_storeh_pd (&state[1].s1, s1);
            _mm_storel_pd (&state[0].s2, s2);
            _mm_storeh_pd (&state[1].s2, s2);
        }

        forcedinline __m128d run (__m128d x, const Frame::FilterSection& s) noexcept { return Frame::processSectionPair (s1, s2, x, s); }
    };

    using Pair = __m128d;
    forcedinline Pair loadPair (const double* p) noexcept { return _mm_load_pd (p); }
    forcedinline void storePair (double* p, Pair v) noexcept { _mm_store_pd (p, v); }
    forcedinline Pair addPair (Pair a, Pair b) noexcept { return _mm_add_pd (a, b); }
    forcedinline Pair scalePair (Pair a, double w) noexcept { return _mm_mul_pd (a, _mm_set1_pd (w)); }

    forcedinline double largerSquare (Pair d) noexcept
    {
        const auto squares = _mm_mul_pd (d, d);
        return _mm_cvtsd_f64 (_mm_max_sd (squares, _mm_unpackhi_pd (squares, squares)));
    }
   #else
    struct Pair
    {
        double l, r;
    };

    struct Lanes
    {
        std::array<Frame::SectionState, 2> state;

        explicit Lanes (const std::array<Frame::SectionState, 2>& s) noexcept : state (s) {}
        void store (std::array<Frame::SectionState, 2>& s) const noexcept { s = state; }

        Pair run (Pair x, const Frame::FilterSection& s) noexcept
        {
            return { Frame::processSection (state[0], x.l, s), Frame::processSection (state[1], x.r, s) };
        }
    };

    Pair loadPair (const double* p) noexcept { return { p[0], p[1] }; }
    void storePair (double* p, Pair v) noexcept { p[0] = v.l; p[1] = v.r; }
    Pair addPair (Pair a, Pair b) noexcept { return { a.l + b.l, a.r + b.r }; }
    Pair scalePair (Pair a, double w) noexcept { return { a.l * w, a.r * w }; }
    double largerSquare (Pair d) noexcept { return std::max (d.l * d.l, d.r * d.r); }
   #endif
}

//==============================================================================
Frame::FilterSection designBell (double sampleRate, double frequencyHz, double q, double gainDb) noexcept
{
    const auto A = std::pow (10.0, std::clamp (gainDb, -32.0, 32.0) / 40.0);
    const auto f = frequencyHz > 0.45 * sampleRate ? 0.45 * sampleRate : std::max (frequencyHz, 10.0);
    const auto g = std::tan (Frame::pi * f / sampleRate);
    return Frame::stateVariableSection (Frame::SvfShape::bell, g, 1.0 / std::clamp (q, 0.1, 20.0), A);
}

Frame::FilterSection designUnityBell (double sampleRate, double frequencyHz, double q) noexcept
{
    auto s = designBell (sampleRate, frequencyHz, q, 0.0);
    s.m0 = 0.0;
    s.m1 = 1.0 / std::clamp (q, 0.1, 20.0);
    return s;
}

std::complex<double> bellResponse (const Frame::FilterSection& section, double frequencyHz, double sampleRate) noexcept
{
    return Frame::sectionResponse (section, Frame::twoPi * frequencyHz / sampleRate);
}

//==============================================================================
/** The samples of one stretch of a control period, left and right interleaved: the dry input,
    the signal through the bells so far and the solo sum. */
struct HarmonicEngine::Chunk
{
    static constexpr size_t capacity = (size_t) controlInterval;
    alignas (16) std::array<double, 2 * capacity> dry {};
    alignas (16) std::array<double, 2 * capacity> run {};
    alignas (16) std::array<double, 2 * capacity> soloSum {};
    int firstPhase = 1;  // the control phase (1..16) of the chunk's first sample
};

void HarmonicEngine::prepare (double sampleRate) noexcept
{
    rate = Frame::guardSampleRate (sampleRate);
    slowCoefficient = std::exp (-controlInterval / (0.025 * rate));
    fastCoefficient = std::exp (-controlInterval / (0.012 * rate));
    fadeCoefficient = std::exp (-1.0 / (0.008 * rate));
    envelopeCoefficient = std::exp (-1.0 / (0.005 * rate));
    pitchTracker.setSampleRate (rate);
    reset();
}

void HarmonicEngine::reset() noexcept
{
    pitchTracker.reset();
    bands.fill (HarmonicBandState {});
    smoothed = 220.0;
    channelEnergy = {};
    candidateHz = 0.0;
    locked = 0.0;
    candidateCount = 0;
    hold = 1.0;
    lock = 0.0;
    wet = 1.0;
    solo = 0.0;
    detector = 0;
    controlPhase = 0;
    lastDetectorSource = -1;
    status = searching;
}

//==============================================================================
void HarmonicEngine::updateHarmonicControls (const HarmonicSettings& settings) noexcept
{
    hold += controlInterval / rate;

    if (locked > 0.0)
    {
        smoothed = std::exp (slowCoefficient * std::log (smoothed) + (1.0 - slowCoefficient) * std::log (locked));

        // The logarithm's round trip can leave the glide an ulp from its end for good.
        if (std::abs (smoothed - locked) <= 1.0e-12 * locked)
            smoothed = locked;
    }

    const auto fresh = locked > 0.0 && hold <= freshSeconds;
    lock = glide (lock, fresh ? 1.0 : 0.0, slowCoefficient);

    if (hold > heldSeconds && locked > 0.0)
        status = hold > freshSeconds ? noSignal : held;

    const auto limit = std::min (0.45 * rate, 20000.0);

    for (size_t index = 0; index < bands.size(); ++index)
    {
        const auto& b = settings.bands[index];
        auto& s = bands[index];

        const auto f = smoothed * bandMultiples[index];
        s.inRange = locked > 0.0 && f >= 20.0 && f <= limit;

        if (s.inRange)
            s.frequencyHz = f;

        const auto designHz = s.frequencyHz > 0.45 * rate ? 0.45 * rate : std::max (s.frequencyHz, 20.0);
        s.q = glide (s.q, std::clamp (finiteOr (b.q, 1.0), 0.1, 20.0), slowCoefficient);

        const auto applies = s.inRange && ! b.bypass;
        const auto gainTarget = applies ? std::clamp (finiteOr (b.gainDb, 0.0) - (b.dynamics ? s.reductionDb : 0.0), -32.0, 32.0) * lock : 0.0;
        s.gainDb = glide (s.gainDb, gainTarget, fastCoefficient);

        s.bellTarget = designBell (rate, designHz, s.q, s.gainDb);
        s.unityTarget = designUnityBell (rate, designHz, s.q);
        s.gliding = ! sameSection (s.bellCoefficients, s.bellTarget) || ! sameSection (s.unityCoefficients, s.unityTarget);

        s.attackCoefficient = std::exp (-1.0 / (std::clamp (finiteOr (b.attackMs, 10.0) * 0.001, 0.0001, 0.2) * rate));
        s.releaseCoefficient = std::exp (-1.0 / (std::clamp (finiteOr (b.releaseMs, 150.0) * 0.001, 0.01, 2.0) * rate));
        s.thresholdDb = glide (s.thresholdDb, finiteOr (b.thresholdDb, -24.0), slowCoefficient);
        s.ratio = glide (s.ratio, finiteOr (b.ratio, 2.0), slowCoefficient);

        s.dynamicsActive = b.dynamics && applies;
        s.reductionSlope = 1.0 - 1.0 / std::max (s.ratio, 1.0);
        s.thresholdPower = std::pow (10.0, s.thresholdDb / 10.0);

        s.soloWeight = glide (s.soloWeight, b.solo && applies ? lock : 0.0, fastCoefficient);
    }
}

void HarmonicEngine::acceptResult (const PitchResult& r, double sensibility) noexcept
{
    const auto f = r.frequencyHz;

    if (! (f > 0.0))
    {
        candidateHz = 0.0;
        candidateCount = 0;

        if (locked == 0.0)
            status = r.level < 1.0e-5 ? noSignal : searching;

        return;
    }

    const auto m = std::clamp (sensibility / 100.0, 0.0, 1.0);
    const auto near = locked > 0.0 && hold <= freshSeconds && std::abs (std::log2 (f / locked)) < 0.08;

    if (r.confidence >= 0.97 - 0.23 * m)
    {
        if (candidateHz > 0.0 && std::abs (std::log2 (f / candidateHz)) < 0.06)
        {
            candidateCount = std::min (candidateCount + 1, 8);
        }
        else
        {
            candidateHz = f;
            candidateCount = 1;
        }
    }
    else
    {
        candidateHz = 0.0;
        candidateCount = 0;
    }

    if (near || candidateCount > 1)
    {
        locked = f;
        hold = 0.0;
        status = tracking;
        ++accepted;
    }
}

void HarmonicEngine::track (const HarmonicBlock& block, int start, int length, const HarmonicSettings& settings) noexcept
{
    const auto* const* inputs = settings.useSidechain ? block.sidechain : block.main;
    const auto count = settings.useSidechain ? std::clamp (block.numSidechain, 0, 2) : std::clamp (block.numMain, 1, 2);
    const auto channels = inputs != nullptr ? count : 0;
    const auto sensibility = (float) settings.sensibility;

    const auto read = [inputs] (int channel, int i) {
        const auto x = inputs[channel][i];
        return std::isfinite (x) ? x : 0.0f;
    };

    for (int i = start; i < start + length; ++i)
    {
        for (int j = 0; j < channels; ++j)
        {
            const auto x = (double) read (j, i);
            channelEnergy[(size_t) j] = 0.001 * x * x + 0.999 * channelEnergy[(size_t) j];
        }

        if (channels == 2)
        {
            const auto other = 1 - detector;

            if (channelEnergy[(size_t) other] > 1.5 * channelEnergy[(size_t) detector] + 1.0e-10)
                detector = other;
        }
        else
        {
            detector = 0;
        }

        const auto x = channels > 0 ? read (detector, i) : 0.0f;

        if (pitchTracker.trackPitchStep (x, sensibility))
            acceptResult (pitchTracker.latest(), settings.sensibility);
    }
}

void HarmonicEngine::runBands (Chunk& chunk, int length) noexcept
{
    const auto* t = phaseSteps.t.data() + chunk.firstPhase;
    const auto last = controlInterval - chunk.firstPhase;  // the chunk's sample at phase 16, if it has one
    const auto ec = envelopeCoefficient;
    std::array<Frame::FilterSection, (size_t) numBands> unityAtStart;

    for (size_t index = 0; index < bands.size(); ++index)
    {
        auto& s = bands[index];
        unityAtStart[index] = s.unityCoefficients;

        Lanes bell (s.bellState), detectorLanes (s.detectorState);
        auto bellSection = s.bellCoefficients, unity = s.unityCoefficients;
        auto envelope = s.envelope, reduction = s.reductionDb;
        const auto gliding = s.gliding;
        const auto dynamics = s.dynamicsActive && s.reductionSlope > 0.0;
        const auto attack = s.attackCoefficient, release = s.releaseCoefficient;

        for (int i = 0; i < length; ++i)
        {
            if (gliding)
            {
                if (i == last)
                {
                    bellSection = s.bellTarget;
                    unity = s.unityTarget;
                }
                else
                {
                    stepTowards (bellSection, s.bellTarget, t[i]);
                    stepTowards (unity, s.unityTarget, t[i]);
                }
            }

            const auto level = largerSquare (detectorLanes.run (loadPair (&chunk.dry[(size_t) (2 * i)]), unity));
            storePair (&chunk.run[(size_t) (2 * i)], bell.run (loadPair (&chunk.run[(size_t) (2 * i)]), bellSection));
            envelope = (1.0 - ec) * level + ec * envelope;

            // Only a level above the threshold reduces, so the logarithm waits for one.
            auto r = 0.0;

            if (dynamics && envelope > s.thresholdPower)
                r = std::clamp (s.reductionSlope * (10.0 * std::log10 (std::max (envelope, 1.0e-20)) - s.thresholdDb), 0.0, maximumReductionDb);

            const auto c = r > reduction ? attack : release;
            reduction = (1.0 - c) * r + c * reduction;
        }

        bell.store (s.bellState);
        detectorLanes.store (s.detectorState);
        s.bellCoefficients = bellSection;
        s.unityCoefficients = unity;
        s.envelope = envelope;
        s.reductionDb = reduction;
    }

    // The solo band-passes take the whole chain's output, with the same band-pass coefficients
    // each band used at each sample.
    std::fill (chunk.soloSum.begin(), chunk.soloSum.begin() + 2 * length, 0.0);

    for (size_t index = 0; index < bands.size(); ++index)
    {
        auto& s = bands[index];
        Lanes soloLanes (s.soloState);
        auto unity = unityAtStart[index];
        const auto weight = s.soloWeight;

        for (int i = 0; i < length; ++i)
        {
            if (s.gliding)
            {
                if (i == last)
                    unity = s.unityTarget;
                else
                    stepTowards (unity, s.unityTarget, t[i]);
            }

            const auto band = soloLanes.run (loadPair (&chunk.run[(size_t) (2 * i)]), unity);
            storePair (&chunk.soloSum[(size_t) (2 * i)], addPair (loadPair (&chunk.soloSum[(size_t) (2 * i)]), scalePair (band, weight)));
        }

        soloLanes.store (s.soloState);
    }
}

void HarmonicEngine::process (const HarmonicBlock& block, const HarmonicSettings& settings, HarmonicDisplayState& display) noexcept
{
    if (block.main == nullptr || block.numMain < 1 || block.numSamples <= 0)
    {
        publish (settings, display);
        return;
    }

    const auto channels = std::clamp (block.numMain, 1, 2);
    const auto source = settings.useSidechain ? 1 : 0;

    // A new detector source starts the tracker over; the lock, its hold time and the status stay.
    if (source != lastDetectorSource)
    {
        pitchTracker.reset();
        detector = 0;
        channelEnergy = {};
        candidateHz = 0.0;
        candidateCount = 0;
        lastDetectorSource = source;
    }

    auto anySolo = false;

    for (const auto& b : settings.bands)
        anySolo = anySolo || b.solo;

    const auto soloTarget = anySolo ? 1.0 : 0.0;
    const auto wetTarget = settings.bypassed ? 0.0 : 1.0;
    const auto fc = fadeCoefficient;
    auto& rings = display.analyser;
    Chunk chunk;

    for (int done = 0; done < block.numSamples;)
    {
        if (controlPhase % controlInterval == 0)
        {
            updateHarmonicControls (settings);
            controlPhase = 0;
        }

        const auto length = std::min (block.numSamples - done, controlInterval - controlPhase);
        track (block, done, length, settings);

        for (int i = 0; i < length; ++i)
        {
            const auto left = block.main[0][done + i];
            const auto right = block.main[channels - 1][done + i];
            chunk.dry[(size_t) (2 * i)] = std::isfinite (left) ? (double) left : 0.0;
            chunk.dry[(size_t) (2 * i + 1)] = std::isfinite (right) ? (double) right : 0.0;
        }

        std::copy (chunk.dry.begin(), chunk.dry.begin() + 2 * length, chunk.run.begin());
        chunk.firstPhase = controlPhase + 1;
        runBands (chunk, length);

        auto weightSum = 0.0;

        for (const auto& s : bands)
            weightSum += s.soloWeight;

        const auto soloScale = 1.0 / std::max (weightSum, 1.0);

        for (int i = 0; i < length; ++i)
        {
            solo = fc * solo + (1.0 - fc) * soloTarget;
            wet = fc * wet + (1.0 - fc) * wetTarget;

            for (int j = 0; j < 2; ++j)
            {
                const auto n = (size_t) (2 * i + j);
                const auto dry = chunk.dry[n], processed = chunk.run[n];
                auto y = ((chunk.soloSum[n] * soloScale - processed) * solo + processed - dry) * wet + dry;

                if (! std::isfinite (y))
                    y = 0.0;

                if (j < channels)
                    block.main[j][done + i] = (float) y;

                rings.write (j, ringWriteCount, (float) dry);
                rings.write (j + 2, ringWriteCount, (float) y);
            }

            ++ringWriteCount;
        }

        controlPhase += length;
        done += length;
    }

    publish (settings, display);
}

void HarmonicEngine::publish (const HarmonicSettings& settings, HarmonicDisplayState& display) const noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto hasLock = locked > 0.0;
    const auto fresh = hold <= freshSeconds;

    display.analyser.publish (ringWriteCount);
    display.fundamentalHz.store (hasLock ? (float) smoothed : 0.0f, relaxed);
    display.confidence.store ((float) pitchTracker.latest().confidence, relaxed);
    display.sampleRate.store ((float) rate, relaxed);
    display.trackingStatus.store (status, relaxed);
    display.wetAmount.store ((float) wet, relaxed);
    display.soloAmount.store ((float) solo, relaxed);

    auto anySolo = false, soloSounds = false;

    for (size_t index = 0; index < bands.size(); ++index)
    {
        const auto& s = bands[index];
        const auto& b = settings.bands[index];
        auto& d = display.bands[index];
        d.targetHz.store (hasLock ? (float) (bandMultiples[index] * smoothed) : 0.0f, relaxed);
        d.frequencyHz.store ((float) s.frequencyHz, relaxed);
        d.gainDb.store ((float) s.gainDb, relaxed);
        d.q.store ((float) s.q, relaxed);
        d.reductionDb.store (b.dynamics ? (float) s.reductionDb : 0.0f, relaxed);
        d.soloWeight.store ((float) s.soloWeight, relaxed);
        d.engaged.store (s.inRange && fresh && ! b.bypass, relaxed);

        anySolo = anySolo || b.solo;
        soloSounds = soloSounds || (b.solo && ! b.bypass && s.inRange && fresh);
    }

    display.soloInactive.store (anySolo && ! soloSounds, relaxed);
}

} // namespace Overtonic
