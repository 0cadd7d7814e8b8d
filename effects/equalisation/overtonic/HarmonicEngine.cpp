/*
 * Runs audio through pitch-following bells in place. process cuts a block into stretches that stop
 * at 16-sample control boundaries; at each boundary updateHarmonicControls turns settings and the
 * locked pitch into filter targets, then for each stretch track feeds the detector, runBands
 * filters and process mixes. The bank is the meeting point: the control step writes targets and
 * weights there and reads back the reductions the kernel left. A pitch accepted inside track
 * therefore reaches the filters at the next control step. Call prepare before process, because the
 * glide and fade coefficients are zero until then.
 */
#include "HarmonicEngine.h"

#include "frame/SampleRate.h"
#include "frame/dsp/Constants.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace Overtonic
{

namespace
{
    constexpr double freshSeconds = 0.25;   // an accepted F0 stays fresh this long
    constexpr double heldSeconds = 0.035;   // after this long without one the status reads held

    double finiteOr (double value, double fallback) noexcept
    {
        // Needed ahead of std::clamp, which returns a NaN unchanged because its comparisons with
        // it are false.
        return std::isfinite (value) ? value : fallback;
    }

    /** One step of a one-pole glide. Rounding can hold a glide an ulp or two from its end for
        good, so it ends on the target once it is that close. */
    double glide (double value, double target, double coefficient) noexcept
    {
        // The coefficient weighs the old value: from 0 towards 1 with 0.9, one step gives 0.1.
        const auto next = (1.0 - coefficient) * target + coefficient * value;
        // The tolerance is relative for targets above 1 and absolute below, so a target of 0 is
        // reached too. Landing exactly matters to updateHarmonicControls, which compares with !=
        // to skip finished designs.
        return std::abs (next - target) <= 1.0e-12 * std::max (std::abs (target), 1.0) ? target : next;
    }

    /** The share of the remaining way the coefficients move at each phase 1..16 of a control
        period: 1/16, 1/15, ... 1, so they arrive on its 16th sample. */
    struct PhaseSteps
    {
        constexpr PhaseSteps()
        {
            // Shares of the remaining way make equal steps: phase 1 covers 1/16, leaving 15/16,
            // and 1/15 of that is 1/16 again. Phase 16 has share 1 and lands on the target,
            // whatever rounding came before.
            for (int p = 1; p <= HarmonicEngine::controlInterval; ++p)
                t[(size_t) p] = 1.0 / (HarmonicEngine::controlInterval + 1 - p);
        }

        // Indexed by phase directly, so entry 0 is unused.
        std::array<double, HarmonicEngine::controlInterval + 1> t {};
    };

    constexpr PhaseSteps phaseSteps;

    /** The damping k = 1 / Q of a Q held to 0.1..20. */
    double dampingOf (double q) noexcept
    {
        return 1.0 / std::clamp (q, 0.1, 20.0);
    }

    /** A bell from its pre-warped frequency g, its damping k and its amplitude A = 10^(dB / 40). */
    Frame::FilterSection bellSection (double g, double k, double A) noexcept
    {
        return Frame::stateVariableSection (Frame::SvfShape::bell, g, k, A);
    }

    /** The band-pass of a 0 dB bell: the output k bp. */
    Frame::FilterSection bandPassSection (double g, double k) noexcept
    {
        auto s = bellSection (g, k, 1.0);
        // Dropping the input and weighting bp by k leaves a band-pass that peaks at 0 dB on the
        // bell's own centre and width.
        s.m0 = 0.0;
        s.m1 = k;
        return s;
    }

    double prewarp (double sampleRate, double frequencyHz) noexcept
    {
        // The cap keeps the tangent's argument at 0.45 pi, short of its pole at pi / 2; the floor
        // keeps g above zero. At 48 kHz the cap is 21600 Hz.
        const auto f = frequencyHz > 0.45 * sampleRate ? 0.45 * sampleRate : std::max (frequencyHz, 10.0);
        return std::tan (Frame::pi * f / sampleRate);
    }

    /** 10^(dB / 40) for a gain held to -32..32 dB. */
    double amplitude (double gainDb) noexcept
    {
        constexpr double ln10 = 2.302585092994046;
        // Half the usual dB exponent: +12 dB gives 10^0.3, about 2.0, and the limits give about
        // 0.16 and 6.3.
        return std::exp (std::clamp (gainDb, -32.0, 32.0) * (ln10 / 40.0));
    }
}

Frame::FilterSection designBell (double sampleRate, double frequencyHz, double q, double gainDb) noexcept
{
    return bellSection (prewarp (sampleRate, frequencyHz), dampingOf (q), amplitude (gainDb));
}

Frame::FilterSection designUnityBell (double sampleRate, double frequencyHz, double q) noexcept
{
    return bandPassSection (prewarp (sampleRate, frequencyHz), dampingOf (q));
}

std::complex<double> bellResponse (const Frame::FilterSection& section, double frequencyHz, double sampleRate) noexcept
{
    // The section response takes radians per sample: 12 kHz at 48 kHz is pi / 2.
    return Frame::sectionResponse (section, Frame::twoPi * frequencyHz / sampleRate);
}

//==============================================================================
/** The samples of one stretch of a control period, left and right interleaved: the dry input,
    the signal through the bells so far and the solo sum. */
struct HarmonicEngine::Chunk
{
    static constexpr size_t capacity = (size_t) controlInterval;
    alignas (16) std::array<double, 2 * capacity> dry {};
    // Holds three signals in turn: a copy of the dry input, the bells' output and finally the mix
    // that goes to the host.
    alignas (16) std::array<double, 2 * capacity> run {};
    alignas (16) std::array<double, 2 * capacity> soloSum {};
    int firstPhase = 1;  // the control phase (1..16) of the chunk's first sample
};

HarmonicEngine::HarmonicEngine() noexcept
    : runBank (bankKernels().pick())
{
    // The bank's member initialisers leave a1 at 0, while pass-through needs the 1 that reset
    // writes.
    bank.reset();
}

void HarmonicEngine::useInstructionSet (Frame::Simd::Level level) noexcept
{
    // Filter states and envelopes live in the bank, so they carry over to the new kernel. The
    // pointer is not guarded, so this must not run at the same time as process.
    runBank = bankKernels().pick (level);
    pitchTracker.useInstructionSet (level);
}

void HarmonicEngine::prepare (double sampleRate) noexcept
{
    rate = Frame::guardSampleRate (sampleRate);
    // This and the next coefficient are applied once per control step, hence the interval in the
    // exponent: at 48 kHz, exp(-16 / 1200) is about 0.987. The fade coefficient below is applied
    // per sample.
    slowCoefficient = std::exp (-controlInterval / (0.025 * rate));
    fastCoefficient = std::exp (-controlInterval / (0.012 * rate));
    fadeCoefficient = Frame::onePoleFromTime<double> (0.008, rate);
    envelopeCoefficient = Frame::onePoleFromTime<double> (0.005, rate);
    pitchTracker.setSampleRate (rate);
    reset();
}

void HarmonicEngine::reset() noexcept
{
    pitchTracker.reset();
    // Must go together with the bank's reset. That wipes targets, attack, release and threshold
    // powers, and the NaN marks in fresh band states, unequal to everything, make the next control
    // step write them all again.
    bands.fill (HarmonicBandState {});
    bank.reset();
    smoothed = 220.0;
    channelEnergy = {};
    candidateHz = 0.0;
    locked = 0.0;
    candidateCount = 0;
    // Beyond freshSeconds, so nothing counts as fresh before a result is accepted.
    hold = 1.0;
    lock = 0.0;
    wet = 1.0;
    solo = 0.0;
    detector = 0;
    controlPhase = 0;
    // Matches neither source number (0 or 1), so the next processed block sets up the detector.
    lastDetectorSource = -1;
    status = searching;
}

//==============================================================================
void HarmonicEngine::updateHarmonicControls (const HarmonicSettings& settings) noexcept
{
    hold += controlInterval / rate;

    // A glide at its end stays there: the round trip below would only be snapped back to it.
    if (locked > 0.0 && smoothed != locked)
    {
        // Gliding the logarithm moves by equal intervals rather than equal Hz: halfway from 220 to
        // 440 Hz is about 311 Hz. Both logarithms need positive values, which the check on locked
        // and the 220 Hz start ensure.
        smoothed = std::exp (slowCoefficient * std::log (smoothed) + (1.0 - slowCoefficient) * std::log (locked));

        // The logarithm's round trip can leave the glide an ulp from its end for good.
        if (std::abs (smoothed - locked) <= 1.0e-12 * locked)
            smoothed = locked;
    }

    // A stale lock keeps its frequency, so the filters stay in place while lock fades their gains
    // and solo weights out.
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

        // An out-of-range band keeps its last good frequency and fades out there instead of
        // following the pitch past the limit.
        if (s.inRange)
            s.frequencyHz = f;

        const auto designHz = s.frequencyHz > 0.45 * rate ? 0.45 * rate : std::max (s.frequencyHz, 20.0);
        s.q = glide (s.q, std::clamp (finiteOr (b.q, 1.0), 0.1, 20.0), slowCoefficient);

        const auto reduction = bank.reduction[index];
        const auto applies = s.inRange && ! b.bypass;
        // The reduction is the one the kernel left at the end of the previous control period. The
        // clamp comes before the lock factor: 6 dB with 4 dB of reduction and a lock of 0.5 aims
        // at 1 dB.
        const auto gainTarget = applies ? std::clamp (finiteOr (b.gainDb, 0.0) - (b.dynamics ? reduction : 0.0), -32.0, 32.0) * lock : 0.0;
        s.gainDb = glide (s.gainDb, gainTarget, fastCoefficient);

        // Settled values give the same designs again; only a change redesigns.
        const auto moved = designHz != s.designedHz || s.q != s.designedQ;

        if (designHz != s.designedHz)
            s.prewarped = prewarp (rate, designHz);

        if (s.q != s.designedQ)
            s.damping = dampingOf (s.q);

        if (s.gainDb != s.designedGainDb)
            s.amplitude = amplitude (s.gainDb);

        // A gain change alone redesigns just the bell. The band-pass below depends on frequency
        // and Q, so moving dynamics leave it untouched.
        if (moved || s.gainDb != s.designedGainDb)
            bank.setBellTarget ((int) index, bellSection (s.prewarped, s.damping, s.amplitude));

        if (moved)
            bank.setTarget ((int) index, bandPassSection (s.prewarped, s.damping));

        // Recorded after the comparisons above, which need the previous values.
        s.designedHz = designHz;
        s.designedQ = s.q;
        s.designedGainDb = s.gainDb;

        const auto attackMs = finiteOr (b.attackMs, 10.0), releaseMs = finiteOr (b.releaseMs, 150.0);

        // The raw setting is compared and stored, the clamped one used: attack is held to 0.1..200
        // ms, release below to 10 ms..2 s.
        if (attackMs != s.attackMs)
            bank.attack[index] = Frame::onePoleFromTime<double> (std::clamp (attackMs * 0.001, 0.0001, 0.2), rate);

        if (releaseMs != s.releaseMs)
            bank.release[index] = Frame::onePoleFromTime<double> (std::clamp (releaseMs * 0.001, 0.01, 2.0), rate);

        s.attackMs = attackMs;
        s.releaseMs = releaseMs;
        s.thresholdDb = glide (s.thresholdDb, finiteOr (b.thresholdDb, -24.0), slowCoefficient);
        s.ratio = glide (s.ratio, finiteOr (b.ratio, 2.0), slowCoefficient);

        if (s.thresholdDb != s.powerOfThresholdDb)
        {
            // Ten, not twenty, because the envelope is a mean square: -24 dB is about 0.004.
            bank.thresholdPower[index] = std::pow (10.0, s.thresholdDb / 10.0);
            s.powerOfThresholdDb = s.thresholdDb;
        }

        if (s.ratio != s.slopeOfRatio)
        {
            // Ratio 2 gives 0.5 and 4 gives 0.75; ratios of 1 or less give 0, which also clears
            // the band's active flag below.
            s.slope = 1.0 - 1.0 / std::max (s.ratio, 1.0);
            s.slopeOfRatio = s.ratio;
        }

        const auto slope = s.slope;
        bank.thresholdDb[index] = s.thresholdDb;
        bank.slope[index] = slope;
        bank.active[index] = b.dynamics && applies && slope > 0.0 ? 1.0 : 0.0;

        s.soloWeight = glide (s.soloWeight, b.solo && applies ? lock : 0.0, fastCoefficient);
        bank.soloWeight[2 * index] = bank.soloWeight[2 * index + 1] = s.soloWeight;
    }
}

void HarmonicEngine::acceptResult (const PitchResult& r, double sensibility) noexcept
{
    const auto f = r.frequencyHz;

    // Written as a negation so that a NaN frequency also counts as no pitch.
    if (! (f > 0.0))
    {
        candidateHz = 0.0;
        candidateCount = 0;

        // Once locked, it returns to 0 only through reset, so from then on the status is left to
        // updateHarmonicControls and the accepting branch.
        if (locked == 0.0)
            status = r.level < 1.0e-5 ? noSignal : searching;

        return;
    }

    const auto m = std::clamp (sensibility / 100.0, 0.0, 1.0);
    // 0.08 octave is about 5.7 percent: around a 220 Hz lock, roughly 208 to 232.5 Hz.
    const auto near = locked > 0.0 && hold <= freshSeconds && std::abs (std::log2 (f / locked)) < 0.08;

    if (r.confidence >= 0.97 - 0.23 * m)
    {
        if (candidateHz > 0.0 && std::abs (std::log2 (f / candidateHz)) < 0.06)
        {
            // The candidate stays the first pitch of its run, so a slow drift is measured from
            // there and starts a new run beyond 0.06 octave. The cap merely bounds the counter,
            // since the test below needs two.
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
        // A weak result breaks the run, yet can still be accepted below when it lies near a fresh
        // lock.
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
    // Without usable inputs the loop still feeds zeros, so the tracker keeps advancing in time
    // with the audio.
    const auto channels = inputs != nullptr ? count : 0;
    const auto sensibility = (float) settings.sensibility;

    const auto read = [inputs] (int channel, int i) {
        const auto x = inputs[channel][i];
        // A single NaN would otherwise stay in the recursive channel energies until a reset.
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

            // The other channel needs 1.5 times the energy (about 1.8 dB more) to take over, so
            // similar channels do not swap back and forth. The small offset prevents switching in
            // near silence.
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
    // The bells in series, then the band-passes: the dynamics measure the dry input, the solo
    // sums take the whole chain's output.
    BankChunk c;
    c.dry = chunk.dry.data();
    c.processed = chunk.run.data();
    c.soloSum = chunk.soloSum.data();
    // Starting at the chunk's phase lets a ramp continue across host blocks: from phase 5, twelve
    // samples read shares 1/12 to 1.
    c.steps = phaseSteps.t.data() + chunk.firstPhase;
    c.length = length;
    c.envelopeCoefficient = envelopeCoefficient;
    runBank (bank, c);
}

void HarmonicEngine::process (const HarmonicBlock& block, const HarmonicSettings& settings, HarmonicDisplayState& display) noexcept
{
    if (block.main == nullptr || block.numMain < 1 || block.numSamples <= 0)
    {
        // Audio, control phase and glides stay as they were; the display still gets the current
        // values.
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

        // Ends at the block's end or the control boundary, whichever is first: at phase 10 with
        // 100 samples left it takes 6, then 16 at a time. It also keeps the length within the
        // chunk's capacity.
        const auto length = std::min (block.numSamples - done, controlInterval - controlPhase);
        // Must precede the write back to the host, because the detector may read the same main
        // buffers that are processed in place.
        track (block, done, length, settings);

        for (int i = 0; i < length; ++i)
        {
            const auto left = block.main[0][done + i];
            // With one channel this reads the left again, so mono runs as two equal channels.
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

        // Averages several solos without boosting a fading one: three full weights scale by 1/3,
        // while a single weight of 0.4 keeps scale 1 and stays a fade.
        const auto soloScale = 1.0 / std::max (weightSum, 1.0);

        // The mix into the chunk's run (left and right interleaved), then out to the host and the
        // analyser rings.
        auto soloNow = solo, wetNow = wet;

        for (int i = 0; i < length; ++i)
        {
            soloNow = fc * soloNow + (1.0 - fc) * soloTarget;
            wetNow = fc * wetNow + (1.0 - fc) * wetTarget;

            for (size_t n = (size_t) (2 * i); n < (size_t) (2 * i + 2); ++n)
            {
                const auto dry = chunk.dry[n], processed = chunk.run[n];
                // Two nested crossfades: solo 0 picks the bells' output and 1 the scaled solo sum,
                // then wet 0 returns the dry input and 1 that choice.
                const auto y = ((chunk.soloSum[n] * soloScale - processed) * soloNow + processed - dry) * wetNow + dry;
                chunk.run[n] = std::isfinite (y) ? y : 0.0;
            }
        }

        solo = soloNow;
        wet = wetNow;
        auto count = ringWriteCount;

        for (int j = 0; j < channels; ++j)
            for (int i = 0; i < length; ++i)
                block.main[j][done + i] = (float) chunk.run[(size_t) (2 * i + j)];

        for (int i = 0; i < length; ++i, ++count)
            for (int j = 0; j < 2; ++j)
            {
                // Rings 0 and 1 take the dry pair, 2 and 3 the output pair; mono fills both of a
                // pair alike.
                rings.write (j, count, (float) chunk.dry[(size_t) (2 * i + j)]);
                rings.write (j + 2, count, (float) chunk.run[(size_t) (2 * i + j)]);
            }

        ringWriteCount = count;

        controlPhase += length;
        done += length;
    }

    publish (settings, display);
}

void HarmonicEngine::publish (const HarmonicSettings& settings, HarmonicDisplayState& display) const noexcept
{
    // Each value is atomic alone but unordered against the others, so a reader may see fields from
    // two neighbouring blocks.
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
        // Follows the pitch even out of range, whereas frequencyHz below shows where the filter
        // actually rests.
        d.targetHz.store (hasLock ? (float) (bandMultiples[index] * smoothed) : 0.0f, relaxed);
        d.frequencyHz.store ((float) s.frequencyHz, relaxed);
        d.gainDb.store ((float) s.gainDb, relaxed);
        d.q.store ((float) s.q, relaxed);
        d.reductionDb.store (b.dynamics ? (float) bank.reduction[index] : 0.0f, relaxed);
        d.soloWeight.store ((float) s.soloWeight, relaxed);
        // Uses freshness rather than the lock amount, so it drops at once while the gain is still
        // fading.
        d.engaged.store (s.inRange && fresh && ! b.bypass, relaxed);

        anySolo = anySolo || b.solo;
        soloSounds = soloSounds || (b.solo && ! b.bypass && s.inRange && fresh);
    }

    // True when a solo is requested but each soloed band is bypassed, out of range or without a
    // fresh pitch. Their weights then glide to 0 and the solo sum falls silent.
    display.soloInactive.store (anySolo && ! soloSounds, relaxed);
}

} // namespace Overtonic
