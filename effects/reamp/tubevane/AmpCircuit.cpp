/*
 * Models a tube amplifier in two phases. configure turns knob values, topology and tone-stack
 * position into stage settings, gains and filter coefficients; process then runs them per sample
 * through the triode stages, the power stage with its feedback loop, the transformer and the
 * voicing filters. The mono, stereo and block entry points all work on the same two channel
 * states, which hold coefficients as well as signal memory. So prepare comes first, and configure
 * must follow it, resetSignal or setRate before audio is processed.
 */
#include "AmpCircuit.h"

#include "DrivePedal.h"

#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace Tubevane
{

namespace
{
    double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

    bool isModernTopology (int t) noexcept { return t == 3 || t == 4 || t == 5; }

    /** The stage's triode table before the modern local-feedback variants. */
    int plainShaperTable (int preStyle, int stage) noexcept
    {
        // The first stage uses table 0 in every style, and style 0 uses it for all stages.
        if (stage == 0 || preStyle == 0)
            return 0;

        switch (preStyle)
        {
            case 1: return 1;
            case 2: return stage == 1 ? 2 : 1;
            // Style 3 alternates: stages 1, 2 and 3 get tables 3, 1 and 3.
            default: return stage % 2 == 1 ? 3 : 1;
        }
    }

    /** The slew follower's corner as a multiple of the topology's slew base. */
    double slewMultiple (bool modern, int stage, int stages, double preDrive) noexcept
    {
        const auto last = stage == stages - 1;

        if (modern)
        {
            if (stage == 0)
                return 2.4;
            // Tested before the last-stage case, so in a three-stage modern circuit stage 2 gets
            // 0.65.
            if (stage == 2)
                return 0.65;
            // More preamp drive lowers the last stage's corner: the multiple falls from 1.05 at
            // drive 0 to 0.65 at drive 10.
            if (last)
                return 1.05 - 0.04 * preDrive;
            return 1.35;
        }

        if (stage == 1)
            return 0.78;
        return last ? 1.0 : 1.8;
    }
}

void AmpCircuit::prepare (const ShaperTables& shaperTables, double oversampledRate) noexcept
{
    // Only the address is kept, so the tables must outlive their use here.
    tables = &shaperTables;
    rate = oversampledRate;
    channels = {};
    setSimdLevel (Frame::Simd::bestLevel());
}

void AmpCircuit::setSimdLevel (Frame::Simd::Level level) noexcept
{
    // Starts with the plain loop and adds just the kernels this build contains.
    Frame::Simd::Kernels<StereoKernel> kernels { stereoPlain };
   #if FRAME_SIMD_X86
    kernels.sse2 = stereoSse2;
   #endif
   #if FRAME_SIMD_AVX
    kernels.avx = stereoAvx;
   #endif
    stereoKernel = kernels.pick (std::min (level, Frame::Simd::bestLevel()));
    // The level is read back from the kernel actually chosen, which can be lower than the one
    // asked for when the build lacks a kernel.
    simdLevel = stereoKernel == stereoPlain ? Frame::Simd::Level::plain
              : stereoKernel == kernels.sse2 ? Frame::Simd::Level::sse2 : Frame::Simd::Level::avx;
}

void AmpCircuit::configure (const RigSnapshot& values, int newTopology, int position) noexcept
{
    const auto t = std::clamp (newTopology, 0, (int) topologyConstants.size() - 1);
    const auto& row = topologyConstants[(size_t) t];
    const auto& voicing = topologyVoicings[(size_t) t];

    // 1. Topology, and whether this configure enters the clean topology.
    const auto switchedToClean = t == 0 && topology != 0;
    // Must follow the comparison above, which needs the previous topology.
    topology = t;

    // 2. Stages and where the tone stack sits.
    stageCount = stageCountForTopology (t);
    // The stack runs before the stage with this index; a slot equal to stageCount puts it after
    // the last stage. The middle position gives slot 1 for 2 or 3 stages, 2 for 4 or 5 and 3 for
    // 6.
    toneStackSlot = position <= 0 ? 1 : position == 1 ? (stageCount / 2 < 2 ? 1 : stageCount / 2) : stageCount;
    // The styles index the fixed arrays below, so they are clamped to the sizes of those arrays.
    preStyle = std::clamp ((int) values[Row::preStyle], 0, 3);
    powerStyle = std::clamp ((int) values[Row::powerStyle], 0, 2);
    txStyle = std::clamp ((int) values[Row::txStyle], 0, 2);

    // 3. Modern circuits.
    const double preDrive = values[Row::preDrive];
    const double powerDrive = values[Row::powerDrive];
    const double tight = values[Row::tightness] * 0.01;
    modern = isModernTopology (t);
    modernGridFactor = t == 5 ? 0.95f : t == 3 ? 0.8f : 0.65f;
    const auto headroomDb = modern ? 5.45 : 5.0;

    // 4. The drive curve sets the first gain stage and, in modern circuits, stages 2 and 3.
    const auto driveDb = interpolateBreakpoints (driveCurveBreakpoints, row.driveCurveDb, preDrive) - headroomDb;
    // The curve's decibels act as an exponent of two. At driveDb = 10 a classic circuit gets
    // 2^5.2, about 37, on stage 1; a modern one gets 2^4.4, 2^1.8 and 2^2.6, about 21, 3.5 and 6,
    // on stages 1, 2 and 3.
    const auto firstGain = std::pow (2.0, (modern ? 0.44 : 0.52) * driveDb);
    const auto secondGain = modern ? std::pow (2.0, 0.18 * driveDb) : 1.0;
    const auto thirdGain = modern ? std::pow (2.0, 0.26 * driveDb) : 1.0;

    // 5., 6.
    const auto tightWeight = t == 3 ? 0.27 : t == 5 ? 0.49 : 0.66;
    // Tightness bites harder as drive rises: tightness 100 at drive 10 in topology 3 gives 0.73,
    // while drive 0 gives 1 and leaves the lows alone.
    tightFactor = (float) (1.0 - tightWeight * tight * (preDrive * 0.1));
    bleedBase = (float) row.bleedBase;
    auto output = dbToGain (row.trimDb) * row.outputScale;

    // 7. The stages.
    constexpr std::array<double, 4> firstStageStyleGain { 0.8, 1.0, 1.05, 1.2 };
    std::array<double, maxStages> gains {};

    for (int i = 0; i < maxStages; ++i)
    {
        auto& stage = stages[(size_t) i];

        if (i >= stageCount)
        {
            // Clears settings left by a topology with more stages.
            stage = {};
            continue;
        }

        if (i == 1)
            gains[1] = firstGain * firstStageStyleGain[(size_t) preStyle] * row.stageGains[1];
        else
            gains[(size_t) i] = row.stageGains[(size_t) i] * (i == 2 ? secondGain : i == 3 ? thirdGain : 1.0);

        if (i == 2 && preStyle == 2)
            gains[2] *= 1.25;

        // Only the last two stages of a modern circuit slow down on large steps; 0 selects the
        // plain one-pole follower in process.
        stage.slew = modern && i >= stageCount - 2 ? (t == 4 ? 0.9f : 1.55f) : 0.0f;
        stage.bleed = modern ? (i == 0 ? 0.14f : i == 1 ? bleedBase : 0.0f) : bleedBase;
        stage.gridFeedback = i == 1 || i == 2 ? 1.5f : 0.68f;

        auto table = plainShaperTable (preStyle, i);

        // Must come before the shift by 4 below, which has to act on the final plain table.
        if (t == 5 && preStyle == 3 && i == 2)
            table = 2;

        // The local-feedback variants lie four places after the plain tables, so 0 to 3 become 4
        // to 7.
        if (modern && (i == 1 || i == stageCount - 1))
            table += 4;

        stage.shaperTable = table;
    }

    // 8. The power stage's drive.
    auto power = row.powerBase * (modern ? 0.52 : 0.46) * std::pow (2.0, (modern ? 0.245 : 0.33) * powerDrive);

    // 9. The clean platform trades preamp level for power-stage drive behind an emphasis pair.
    cleanLimiterFactor = 0.0f;
    double emphasisDb = 0.0;

    if (t == 0)
    {
        const auto& e = cleanEmphasis;
        emphasisDb = interpolateBreakpoints (e.breakpoints, e.depthDb, preDrive);
        const auto c = interpolateBreakpoints (e.breakpoints, e.stageLevelDb, preDrive);
        const auto b = interpolateBreakpoints (e.breakpoints, e.outputLevelDb, preDrive);
        const auto u = dbToGain ((emphasisDb / 15.3) * 8.94);
        const auto v = dbToGain (c);

        // What the power stage gains, stage 1 gives up: v / u times u leaves v, which is c dB, and
        // the b - c dB on the output brings small signals to b dB overall. An emphasis of 15.3 dB
        // makes u 8.94 dB, about 2.8, and the limiter factor 0.65.
        power *= u;
        gains[1] *= v / u;
        cleanLimiterFactor = (float) ((emphasisDb / 15.3) * 0.65);
        output *= dbToGain (b - c);
    }

    // Gains are stored last because the clean branch above still changes stage 1.
    for (int i = 0; i < stageCount; ++i)
        stages[(size_t) i].gain = (float) gains[(size_t) i];

    powerGain = (float) power;

    // 10. - 16.
    constexpr std::array<double, 3> biases { 0.52, 0.42, 0.36 };
    constexpr std::array<double, 3> headrooms { 1.55, 1.2, 0.9 };
    powerBias = (float) biases[(size_t) powerStyle];
    powerHeadroom = (float) headrooms[(size_t) powerStyle];
    // The reciprocal of the push-pull pair's slope at zero, so small signals pass that formula at
    // unity gain. A bias of 0.52 gives 1 / (0.793 + 1), about 0.558.
    pushPullNormaliser = (float) (1.0 / (powerBias / std::sqrt ((double) powerBias * powerBias + 0.16) + 1.0));

    const double feedback = values[Row::feedback] * 0.0015 * (t == 1 ? 0.25 : t == 3 ? 0.5 : 1.0);
    feedbackAmount = (float) feedback;

    const double presence = values[Row::presence];
    const double resonance = values[Row::resonance];
    // Presence 5 is neutral. At 7 the feedback factor is 0.22 and the shelf gain 7.2 dB, before
    // the cut by feedback further down.
    presenceFeedbackFactor = (float) ((presence - 5.0) * 0.11);
    presenceShelfDb = (float) ((presence - 5.0) * 3.6);
    resonanceFactor = (float) (resonance * 0.065);

    // A sag of 50 with supply above 0.5 gives 50 * 0.006 * 1.35 = 0.405, the share of headroom
    // lost per unit of envelope.
    sagDepth = (float) (values[Row::sag] * 0.006 * (values[Row::supply] > 0.5f ? 1.35 : 0.65));

    sagRecovery = Frame::onePoleStepFromTime (values[Row::recovery] * 0.001, rate);
    sagAttack = Frame::onePoleStepFromTime (0.004, rate);
    gridAttack = Frame::onePoleStepFromTime (0.0015, rate);
    gridRelease = Frame::onePoleStepFromTime (t == 3 ? 0.06 : 0.032, rate);

    constexpr std::array<double, 3> fluxHz { 28.0, 45.0, 70.0 };
    fluxCoefficient = Frame::onePoleStepFromFrequency<float> (fluxHz[(size_t) txStyle], rate);

    // Drives below 1 fade the amplifier towards silence: a preamp drive of 0.5 halves the level
    // and 0 mutes it. Topologies 0 and 6 ignore the power drive here.
    masterGain = (float) (dbToGain (values[Row::ampOutput]) * std::clamp (preDrive, 0.0, 1.0)
                          * (t == 0 || t == 6 ? 1.0 : std::clamp (powerDrive, 0.0, 1.0)));
    // The bright path fades out as drive rises: full at 0, half at 5 and gone at 10.
    brightAmount = (float) ((1.0 - preDrive / 10.0) * values[Row::bright]);
    transformerDrive = (float) (values[Row::txDrive] * 0.35 + 0.2);

    constexpr std::array<double, 3> fluxSensitivity { 0.9, 1.4, 2.0 };
    transformerFluxGain = (float) (fluxSensitivity[(size_t) txStyle] * transformerDrive);
    transformerDepth = (float) (txStyle * 0.1 + 0.15);

    // 17. Voicing: base values moved by the knobs, level by both drives.
    const std::array<double, 5> knobs { values[Row::low], values[Row::mid], values[Row::high], presence, resonance };
    auto voiced = voicing.base;

    // Each knob moves the voicing by its distance from 5, limited to 4 either way, so 9 and 10
    // have the same effect here.
    for (size_t k = 0; k < knobs.size(); ++k)
        for (size_t v = 0; v < voiced.size(); ++v)
            voiced[v] += std::clamp (knobs[k] - 5.0, -4.0, 4.0) * voicing.knobRows[k][v];

    const auto level = std::clamp (voiced[TopologyVoicing::level]
                                       + interpolateBreakpoints (voicing.preDriveBreakpoints, voicing.preDriveLevelDb, preDrive)
                                       + interpolateBreakpoints (powerDriveBreakpoints, voicing.powerDriveLevelDb, powerDrive),
                                   -36.0, 36.0);
    outputGain = (float) (output * dbToGain (level));

    // 18. Every channel's coefficients and sections.
    const double presHz = values[Row::presHz];
    const double resHz = values[Row::resHz];
    const double resQ = values[Row::resQ];

    const auto inputBlocker = onePoleStep (t == 6 ? 6.0 : 14.0, rate);
    const auto bright = onePoleStep (1750.0, rate);
    const auto preampOutputBlocker = onePoleStep (t == 6 ? 7.0 : 18.0, rate);
    const auto resonanceSense = onePoleStep (resHz, rate);
    const auto presenceSense = onePoleStep (presHz, rate);
    const auto outputBlocker = onePoleStep (t == 6 ? 3.0 : 8.0, rate);
    const auto transformerBlocker = onePoleStep (txStyle == 0 ? (t == 6 ? 9.0 : 18.0) : txStyle == 1 ? 28.0 : 40.0, rate);
    constexpr std::array<double, 3> transformerCorners { 18000.0, 14000.0, 10000.0 };
    const auto transformerLowPass = onePoleStep (transformerCorners[(size_t) txStyle], rate);

    // Worked out once and copied to both channels below, which keeps their coefficients identical
    // and saves repeating the exponentials.
    std::array<float, maxStages> coupling {}, bleed {}, slew {}, gridFeedback {};

    for (int i = 0; i < stageCount; ++i)
    {
        // Tightness raises the coupling corner of stage 1 alone, thinning the lows before that
        // stage's gain.
        coupling[(size_t) i] = onePoleStep (row.couplingHz[(size_t) i] + (i == 1 ? tight * row.tightAddHz : 0.0), rate);
        bleed[(size_t) i] = onePoleStep (modern && i == 2 ? 230.0 : row.bleedHz, rate);
        slew[(size_t) i] = onePoleStep (slewMultiple (modern, i, stageCount, preDrive) * row.slewBaseHz, rate);
        gridFeedback[(size_t) i] = onePoleStep (i == 2 ? 9.0 : i == 1 ? 17.0 : 24.0, rate);
    }

    const auto lowShelfDb = std::clamp ((values[Row::low] - 5.0) * 2.3 + voiced[TopologyVoicing::lowOffset], -32.0, 32.0);
    const auto gain290Db = std::clamp (voiced[TopologyVoicing::gain290], -24.0, 24.0);
    const auto midDb = std::clamp ((values[Row::mid] - 5.0) * 2.45 + voiced[TopologyVoicing::midOffset], -30.0, 30.0);
    const auto highShelfDb = std::clamp ((values[Row::high] - 5.0) * 2.15 + voiced[TopologyVoicing::highOffset], -32.0, 32.0);
    const auto shelfDb = std::clamp (voiced[TopologyVoicing::shelfGain], -28.0, 28.0);

    // Writes the one-pole coefficients and leaves their states, so the signal carries on through a
    // knob change.
    for (auto& s : channels)
    {
        s.inputBlocker.coefficient = inputBlocker;
        s.bright.coefficient = bright;

        for (int i = 0; i < stageCount; ++i)
        {
            auto& stage = s.stages[(size_t) i];
            stage.coupling.coefficient = coupling[(size_t) i];
            stage.bleed.coefficient = bleed[(size_t) i];
            stage.slew.coefficient = slew[(size_t) i];

            if (modern)
                stage.gridFeedback.coefficient = gridFeedback[(size_t) i];
        }

        s.preampOutputBlocker.coefficient = preampOutputBlocker;
        s.resonanceSense.coefficient = resonanceSense;
        s.presenceSense.coefficient = presenceSense;
        s.outputBlocker.coefficient = outputBlocker;
        s.transformerBlocker.coefficient = transformerBlocker;
        s.transformerLowPass.coefficient = transformerLowPass;

        if (t == 0)
        {
            // These two sections run in topology 0 alone, so on return their memory would be from
            // old audio.
            if (switchedToClean)
            {
                s.cleanPreEmphasis.makeIdentity();
                s.cleanDeEmphasis.makeIdentity();
            }

            // The pair has opposite gains: the first pushes the band around 245 Hz harder into the
            // limiter and power stage, the second takes the boost back at the very end.
            Biquad::designPeak (s.cleanPreEmphasis, rate, 245.0, 0.45, emphasisDb);
            Biquad::designPeak (s.cleanDeEmphasis, rate, 245.0, 0.45, -emphasisDb);
        }

        // Stronger feedback shrinks both the presence shelf and the resonance peak: a feedback
        // value of 100 leaves 85 % in topology 0.
        Biquad::designHighShelf (s.presenceShelf, rate, presHz, (1.0 - feedback) * presenceShelfDb);
        Biquad::designPeak (s.resonancePeak, rate, resHz, resQ, resonance * 0.7 * (1.0 - feedback));

        if (modern)
            Biquad::designBandPass (s.resonanceBandPass, rate, resHz, resQ);

        s.toneStack.configure (rate, values, t);

        Biquad::designLowShelf (s.lowShelf, rate, values[Row::lowHz] * 1.65, lowShelfDb);
        Biquad::designPeak (s.peak290, rate, 290.0, 0.75, gain290Db);
        Biquad::designPeak (s.midPeak, rate, values[Row::midHz], 0.68, midDb);
        Biquad::designHighShelf (s.highShelf, rate, values[Row::highHz] * 0.74, highShelfDb);
        Biquad::designHighShelf (s.shelf4200, rate, 4200.0, shelfDb);
    }
}

float AmpCircuit::headroomAfterSag (int channel) const noexcept
{
    // Repeats the headroom formula in process; the two must change together.
    return std::max (1.0f - channels[(size_t) channel].sagEnvelope * sagDepth, 0.35f) * powerHeadroom;
}

float AmpCircuit::processSample (float x, int channel) noexcept
{
    std::array<float, 1> lanes { x };
    process<1> (lanes, channel);
    return lanes[0];
}

void AmpCircuit::processStereo (float& left, float& right) noexcept
{
    std::array<float, 2> lanes { left, right };
    process<2> (lanes, 0);
    left = lanes[0];
    right = lanes[1];
}

void AmpCircuit::processBlock (float* left, float* right, int n) noexcept
{
    stereoKernel (*this, left, right, n);
}

void AmpCircuit::stereoPlain (AmpCircuit& circuit, float* left, float* right, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        circuit.processStereo (left[i], right[i]);
}

#if FRAME_SIMD_X86
 // The same body is included once per instruction set, with the macro supplying the name of the
 // member function it defines.
 #define AMP_STEREO_KERNEL stereoSse2
 #include "AmpCircuitStereo.inc"
 #undef AMP_STEREO_KERNEL
#endif

#if FRAME_SIMD_AVX
FRAME_SIMD_BEGIN_AVX
 #define AMP_STEREO_KERNEL stereoAvx
 #include "AmpCircuitStereo.inc"
 #undef AMP_STEREO_KERNEL
FRAME_SIMD_END_AVX
#endif

void AmpCircuit::processBlock (float* samples, int n) noexcept
{
    // Channel 1 does not advance here, so its state goes stale until copyChannel or a reset
    // replaces it.
    for (int i = 0; i < n; ++i)
        samples[i] = processSample (samples[i], 0);
}

// Every step runs for each lane before the next step starts, so that the independent chains of
// the two channels interleave; each lane's arithmetic is the same as on its own.
template <size_t Lanes>
void AmpCircuit::process (std::array<float, Lanes>& x, int firstChannel) noexcept
{
    // Null until prepare has run.
    const auto& shaper = *tables;
    std::array<AmpChannelState*, Lanes> s {};

    for (size_t l = 0; l < Lanes; ++l)
    {
        s[l] = &channels[(size_t) firstChannel + l];
        // 0.794 is -2 dB.
        x[l] = s[l]->inputBlocker.processHighpass (x[l] * 0.7943282f);
    }

    for (int i = 0; i < stageCount; ++i)
    {
        const auto& stage = stages[(size_t) i];

        for (size_t l = 0; l < Lanes; ++l)
        {
            auto& state = s[l]->stages[(size_t) i];
            auto v = x[l];

            if (i == toneStackSlot)
                v = s[l]->toneStack.processSample (v);

            // v minus its low-passed copy is the treble above about 1750 Hz; up to 0.8 of it is
            // added ahead of stage 1.
            if (i == 1)
                v += (v - s[l]->bright.process (v)) * brightAmount * 0.8f;

            v = state.coupling.processHighpass (v) * stage.gain;

            const auto bled = state.bleed.process (v);
            // Modern stage 2 removes lows: a factor of 0.73 takes away 27 % of the low-passed
            // signal. Elsewhere treble is added, so a bleed of 0.14 raises it by 14 %.
            v = modern && i == 2 ? v - (1.0f - tightFactor) * bled : v + (v - bled) * stage.bleed;

            // Modern circuits subtract the bias before the clamp, as the last sample left it,
            // along with the low-passed previous table output. Classic ones subtract the freshly
            // updated bias after the clamp.
            if (modern)
                v -= state.gridFeedback.state * stage.gridFeedback + state.gridBias;

            // Grid conduction: the grid clamps the positive swing and charges its coupling bias.
            const auto u = v - 1.2f;
            auto target = 0.0f;

            if (u > 0.0f)
            {
                // The excess over 1.2 is squeezed: u = 1 becomes 0.606, and however large u grows,
                // w stays below 1 / 0.65, about 1.54.
                const auto w = u / (0.65f * u + 1.0f);
                target = modern ? u * modernGridFactor / (0.18f * u + 1.0f) : 0.5f * w;
                v = w + 1.2f;
            }

            // The bias charges quickly, with a 1.5 ms time, and drains slowly, with 32 ms or in
            // topology 3 60 ms, so loud notes shift the operating point for a while.
            state.gridBias += (target - state.gridBias) * (target > state.gridBias ? gridAttack : gridRelease);

            if (v < -1.0f)
            {
                // The negative side bends from -1 with a matching slope: -2 becomes -1.81, and the
                // limit is near -5.35.
                const auto beyond = -1.0f - v;
                v = -1.0f - beyond / (0.23f * beyond + 1.0f);
            }

            if (! modern)
                v -= state.gridBias;

            const auto y = shaper.lookup (stage.shaperTable, v);

            // Taken from the table output ahead of the slew follower and used on the next sample.
            if (modern)
                state.gridFeedback.process (y);

            // Slew: large steps slow the follower where the stage has a slew factor.
            const auto d = y - state.slew.state;
            // With a slew factor of 1.55, a step of d = 1 moves by the coefficient divided by
            // 2.55, while tiny steps move almost as in the plain follower.
            state.slew.state += stage.slew > 0.0f ? d * state.slew.coefficient / (std::abs (d) * stage.slew + 1.0f)
                                                  : d * state.slew.coefficient;
            x[l] = -state.slew.state;
        }
    }

    for (size_t l = 0; l < Lanes; ++l)
    {
        auto& c = *s[l];
        auto v = x[l];

        if (toneStackSlot == stageCount)
            v = c.toneStack.processSample (v);

        // Each stage inverts its output, so an odd count needs one more inversion to restore
        // polarity.
        if (stageCount % 2 == 1)
            v = -v;

        v = c.preampOutputBlocker.processHighpass (v) * powerGain;

        if (topology == 0)
        {
            const auto e = c.cleanPreEmphasis.processSample (v);
            const auto limited = e * cleanLimiterFactor;
            const auto squared = limited * limited;
            // Divides by the fourth root of 1 + limited^4, so the result stays within 1 /
            // cleanLimiterFactor, about 1.54 at 0.65. A factor of 0 passes the signal unchanged.
            v = e / std::sqrt (std::sqrt (1.0f + squared * squared));
        }

        // Negative feedback from the previous power-stage output.
        const auto p = c.previousPowerOutput;
        const auto r = c.resonanceSense.process (p);
        const auto q = c.presenceSense.process (p);
        // The one-sample delay makes the loop computable. Resonance takes lows out of the
        // feedback, and presence above 5 takes highs out, so those bands come out louder; presence
        // below 5 feeds more highs back.
        v -= (p - resonanceFactor * 0.65f * r - (p - q) * presenceFeedbackFactor) * feedbackAmount;

        auto m = 0.0f;

        if (modern)
        {
            // Subtracted ahead of the power stage and added back after it, so this part of the
            // resonance bypasses the saturation.
            m = c.resonanceBandPass.processSample (p) * resonanceFactor * 0.3f;
            v -= m;
        }

        // Supply sag narrows the power stage's headroom.
        const auto a = std::min (std::abs (v), 2.0f);
        // Capping the level at 2 bounds the envelope, and the 0.35 floor below keeps the divisor h
        // above zero.
        c.sagEnvelope += (a - c.sagEnvelope) * (a > c.sagEnvelope ? sagAttack : sagRecovery);
        const auto h = std::max (1.0f - c.sagEnvelope * sagDepth, 0.35f) * powerHeadroom;

        // Push-pull power stage: two soft-rectifying halves around the bias.
        const auto drive = v / h;
        const auto up = powerBias + drive, down = powerBias - drive;
        // Equal halves cancel at zero input, so the bias alone gives no output. The next line then
        // holds the magnitude below h before m is added.
        const auto pushPull = ((std::sqrt (up * up + 0.16f) + up) * 0.5f - (std::sqrt (down * down + 0.16f) + down) * 0.5f) * pushPullNormaliser;
        auto out = pushPull * h / std::sqrt (pushPull * pushPull + 1.0f) + m;
        c.previousPowerOutput = out;

        // These two sections come after the feedback tap, so they colour the output without
        // entering the loop.
        out = c.presenceShelf.processSample (out);
        out = c.resonancePeak.processSample (out);

        // Output transformer: low-frequency flux saturates the core.
        auto y = c.transformerBlocker.processHighpass (out);
        c.transformerFlux += (y - c.transformerFlux) * fluxCoefficient;
        const auto flux = transformerFluxGain * c.transformerFlux;
        // No flux gives a gain of 1, and heavy flux approaches 1 - transformerDepth, which is 0.65
        // for style 2.
        const auto g = (1.0f / std::sqrt (flux * flux + 1.0f) - 1.0f) * transformerDepth + 1.0f;
        y = c.transformerLowPass.process (g * y);

        y = c.lowShelf.processSample (y);
        y = c.peak290.processSample (y);
        y = c.midPeak.processSample (y);
        y = c.highShelf.processSample (y);
        y = c.shelf4200.processSample (y);

        y = c.outputBlocker.processHighpass (y) * masterGain * outputGain;

        // Runs after all the saturating steps; placed earlier, it would undo the extra push into
        // them.
        if (topology == 0)
            y = c.cleanDeEmphasis.processSample (y);

        x[l] = y;
    }
}

} // namespace Tubevane
