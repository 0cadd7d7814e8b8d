/*
 * Runs a guitar rig over audio in chunks of at most 32 samples: the front end writes gated,
 * equalised audio, one or two oversampling instances turn that into pedal and amplifier sound, and
 * the back end mixes cabinets, cut filters and dry signal into the caller's buffer. Continuous
 * parameters reach the instances through one smoothed snapshot, while on/off switches glide per
 * sample from the raw snapshot. Two crossfades are nested: an instance fades between its two
 * circuit slots when a discrete choice changes, and the engine fades between instances when the
 * oversampling choice changes. Preparation comes first, since it allocates and measures the
 * latency shared by the instances and the dry path; until then the engine outputs silence.
 */
#include "RigEngine.h"

#include "frame/dsp/DryWet.h"
#include "frame/dsp/InputGuard.h"
#include "frame/dsp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Tubevane
{

namespace
{
    constexpr float gateBand = 0.5011872f; // -6 dB: the band below the threshold that keeps an open gate open

    bool isChoiceRow (size_t row) noexcept { return parameterRows[row].definition.isChoice(); }

    /** One step of a switch's blend gain towards its target. Close to the target a float step no
        longer moves the gain (about 1.4e-5 short of 1 at 48 kHz); there, or within a float
        epsilon, it lands on the target, so that a settled switch passes one path bit for bit. */
    inline float glide (float gain, float target, float step) noexcept
    {
        const auto next = gain + (target - gain) * step;
        return next == gain || std::abs (target - next) <= std::numeric_limits<float>::epsilon() ? target : next;
    }

    using Equaliser = std::array<std::array<Biquad, 10>, 2>;

    /** Both channels of a chunk through the ten equaliser sections, each section's output rounded
        to float before the next. The channels share lanes of one register, and the sections run
        as a wavefront (section k on sample t - k), so that the ten short recursions overlap
        instead of queueing behind each other; every section still meets its samples in order. */
    void equalise (Equaliser& eq, float* left, float* right, int n) noexcept
    {
       #if FRAME_SIMD_X86
        // Each register holds the left channel in lane 0 and the right in lane 1. Coefficients and
        // state are copied into local arrays here, and only the state goes back at the end.
        constexpr int sections = 10;
        __m128d b0[sections], b1[sections], b2[sections], a1[sections], a2[sections], z1[sections], z2[sections];

        for (int k = 0; k < sections; ++k)
        {
            const auto& s0 = eq[0][(size_t) k];
            const auto& s1 = eq[1][(size_t) k];
            b0[k] = _mm_setr_pd (s0.b0, s1.b0);
            b1[k] = _mm_setr_pd (s0.b1, s1.b1);
            b2[k] = _mm_setr_pd (s0.b2, s1.b2);
            a1[k] = _mm_setr_pd (s0.a1, s1.a1);
            a2[k] = _mm_setr_pd (s0.a2, s1.a2);
            z1[k] = _mm_setr_pd (s0.z1, s1.z1);
            z2[k] = _mm_setr_pd (s0.z2, s1.z2);
        }

        // Sized for one chunk, so n must not exceed maxChunk.
        __m128 buffer[RigEngine::maxChunk];

        for (int i = 0; i < n; ++i)
            buffer[i] = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);

        // The extra sections - 1 steps let the last section finish the last sample: with n = 32, t
        // runs from 0 to 40, and at t = 40 only section 9 still has work, on sample 31. At t = 5,
        // section 0 takes sample 5, section 3 takes sample 2, and sections 6 to 9 have nothing
        // yet.
        for (int t = 0; t < n + sections - 1; ++t)
        {
            for (int k = 0; k < sections; ++k)
            {
                const auto j = t - k;

                if (j < 0 || j >= n)
                    continue;

                const auto in = _mm_cvtps_pd (buffer[j]);
                const auto y = _mm_add_pd (_mm_mul_pd (b0[k], in), z1[k]);
                // Transposed direct form II: z1 takes in the z2 of the previous sample, so this
                // line has to run before z2 is overwritten below.
                z1[k] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1[k], in), _mm_mul_pd (a1[k], y)), z2[k]);
                z2[k] = _mm_sub_pd (_mm_mul_pd (b2[k], in), _mm_mul_pd (a2[k], y));
                // Section k + 1 picks this sample up at step t + 1. Within one step each section
                // touches a different sample, so the inner loop carries no dependency between
                // sections.
                buffer[j] = _mm_cvtpd_ps (y);
            }
        }

        for (int i = 0; i < n; ++i)
        {
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, buffer[i]);
            left[i] = lanes[0];
            right[i] = lanes[1];
        }

        for (int k = 0; k < sections; ++k)
        {
            alignas (16) double lanes[2];
            _mm_store_pd (lanes, z1[k]);
            eq[0][(size_t) k].z1 = lanes[0];
            eq[1][(size_t) k].z1 = lanes[1];
            _mm_store_pd (lanes, z2[k]);
            eq[0][(size_t) k].z2 = lanes[0];
            eq[1][(size_t) k].z2 = lanes[1];
        }
       #else
        for (int i = 0; i < n; ++i)
        {
            for (auto& section : eq[0])
                left[i] = section.processSample (left[i]);

            for (auto& section : eq[1])
                right[i] = section.processSample (right[i]);
        }
       #endif
    }
}

//==============================================================================
int CircuitConfig::indexOf (const RigSnapshot& v) noexcept
{
    const auto at = [&v] (size_t row) { return (int) v[row]; };
    // A mixed-radix number whose digits have 7, 3, 4, 3, 3 and 4 values. Topology 2, position 1,
    // preStyle 3 and the rest 0 give 2 + 7 * (1 + 3 * 3) = 72. A value beyond its digit's range
    // would spill into the next one, and adding a choice means changing the radices here and in
    // decode together.
    return at (Row::topology)
         + 7 * (at (Row::position) + 3 * (at (Row::preStyle) + 4 * (at (Row::powerStyle) + 3 * (at (Row::txStyle) + 3 * at (Row::pedalStyle)))));
}

CircuitConfig CircuitConfig::decode (int index) noexcept
{
    // Each divisor is the product of the radices below that digit: 7, 21, 84, 252, 756. For 72: 72
    // % 7 = 2, 72 / 7 % 3 = 1 and 72 / 21 % 4 = 3, which undoes indexOf.
    CircuitConfig c;
    c.topology = index % 7;
    c.position = index / 7 % 3;
    c.preStyle = index / 21 % 4;
    c.powerStyle = index / 84 % 3;
    c.txStyle = index / 252 % 3;
    c.pedalStyle = index / 756 % 4;
    return c;
}

//==============================================================================
void RigInstance::prepare (double rate, int index, const RigSnapshot& snapshot, const ShaperTables& tables)
{
    hostRate = rate;
    // Instances 0 to 3 run at 1, 2, 4 and 8 times the host rate. The same index is the number of
    // doubling stages given to the oversampler.
    factor = 1 << index;
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, (size_t) index, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                                      true, true);
    oversampler->initProcessing ((size_t) maxChunk);
    // The oversampler's last constructor argument asks for a whole-sample latency, so rounding to
    // int does not shift the alignment. The engine raises paddedLatency once it knows the slowest
    // instance.
    ownLatency = (int) std::lround (oversampler->getLatencyInSamples());
    paddedLatency = ownLatency;

    const auto oversampledRate = factor * hostRate;
    blendStep = Frame::onePoleStepFromTime (0.01, oversampledRate);
    // 25 ms counted in oversampled samples, for example 9600 at 48 kHz and factor 8. It is kept at
    // 1 or more because process divides by it.
    crossfadeLength = std::max (1, (int) (oversampledRate * 0.025));

    const auto config = CircuitConfig::indexOf (snapshot);

    for (int slot = 0; slot < 2; ++slot)
    {
        circuits[(size_t) slot].prepare (tables, oversampledRate);
        pedals[(size_t) slot].reset();
        // Has to be set before configureSlot, which reads the slot's choices back out of
        // configIndex.
        configIndex[(size_t) slot] = config;
        configureSlot (slot, snapshot);
    }

    activeSlot = 0;
    crossfadeCountdown = 0;
    valuesValid = false;
    mono = true;

    for (auto& ring : alignment)
        ring.fill (0.0f);

    alignIndex = 0;
    // The switch gains start settled at the snapshot's values, so playback does not open with a
    // fade.
    ampOn = snapshot[Row::ampEnable];
    pedalOn = 1.0f - snapshot[Row::pedalBypass];
}

// Mono processing can resume because both channels restart from the same state. A slot crossfade
// in progress keeps its countdown, and clearing valuesValid has the slots in use configured again
// on the next call.
void RigInstance::reset() noexcept
{
    if (oversampler != nullptr)
        oversampler->reset();

    for (auto& ring : alignment)
        ring.fill (0.0f);

    alignIndex = 0;
    valuesValid = false;
    mono = true;

    for (auto& circuit : circuits)
        circuit.resetSignal();

    for (auto& pedal : pedals)
        pedal.reset();
}

// Lets an instance that is about to be faded in continue from the running one's circuit state
// instead of from silence.
void RigInstance::takeCircuitsFrom (const RigInstance& other) noexcept
{
    circuits = other.circuits;
    pedals = other.pedals;
    configIndex = other.configIndex;
    activeSlot = other.activeSlot;
    mono = other.mono;
    // A slot crossfade running in the other instance is not carried over. Only its active slot
    // counts here, and if that slot's choices still differ from the wanted ones, the next process
    // call starts a fresh crossfade.
    crossfadeCountdown = 0;
    valuesValid = false;

    // The copied circuits still carry the other instance's rate. Their remaining coefficients
    // follow in the next process call, because valuesValid is false.
    for (auto& circuit : circuits)
        circuit.setRate (factor * hostRate);
}

// Replaces the discrete choices in the values with the slot's own. During a crossfade the outgoing
// slot thus keeps its old circuit while both slots follow the continuous controls.
void RigInstance::configureSlot (int slot, const RigSnapshot& values) noexcept
{
    const auto config = CircuitConfig::decode (configIndex[(size_t) slot]);
    auto v = values;
    v[Row::topology] = (float) config.topology;
    v[Row::position] = (float) config.position;
    v[Row::preStyle] = (float) config.preStyle;
    v[Row::powerStyle] = (float) config.powerStyle;
    v[Row::txStyle] = (float) config.txStyle;
    v[Row::pedalStyle] = (float) config.pedalStyle;

    circuits[(size_t) slot].configure (v, config.topology, config.position);
    pedals[(size_t) slot].configure (factor * hostRate, v, config.pedalStyle);
}

// x and y may be the same buffers: the input of all processed channels is read into pedalOut
// before anything is written to y. pedalOut is kept apart from slotOut because the amplifier
// overwrites its input, and the amplifier switch needs the signal from before it.
void RigInstance::runSlot (int slot, float* const* x, float* const* y, int from, int m, int channels) noexcept
{
    auto& pedal = pedals[(size_t) slot];

    for (int c = 0; c < channels; ++c)
    {
        auto* p = pedalOut[(size_t) c].data();
        const auto* in = x[c] + from;

        for (int i = 0; i < m; ++i)
        {
            const auto dry = in[i];
            // The pedal runs even when it is switched off, so its state follows the signal and
            // switching it on does not start from stale history.
            const auto driven = pedal.processSample (dry, c);
            p[i] = Frame::crossfade (dry, driven, pedalGains[(size_t) (from + i)]);
        }

        std::copy (p, p + m, slotOut[(size_t) c].begin());
    }

    auto& circuit = circuits[(size_t) slot];

    if (channels == 2)
        circuit.processBlock (slotOut[0].data(), slotOut[1].data(), m);
    else
        circuit.processBlock (slotOut[0].data(), m);

    for (int c = 0; c < channels; ++c)
    {
        const auto* p = pedalOut[(size_t) c].data();
        const auto* a = slotOut[(size_t) c].data();
        auto* out = y[c] + from;

        for (int i = 0; i < m; ++i)
            out[i] = Frame::crossfade (p[i], a[i], ampGains[(size_t) (from + i)]);
    }
}

void RigInstance::process (const std::array<std::array<float, maxChunk>, 2>& input, std::array<std::array<float, maxChunk>, 2>& output, int n,
                           const RigSnapshot& values) noexcept
{
    // 1. A change of the discrete choices crossfades to the other slot, configured anew.
    const auto wantedConfig = CircuitConfig::indexOf (values);

    // A change that arrives during a crossfade waits: the comparison is made again once the
    // countdown is 0, so the slot being faded in is never reconfigured to other choices midway.
    if (crossfadeCountdown == 0 && wantedConfig != configIndex[(size_t) activeSlot])
    {
        const auto other = 1 - activeSlot;
        // The incoming slot starts with the active slot's signal history, so both begin the fade
        // from the same state. Clearing valuesValid makes step 2 configure it with the new choices
        // before it runs.
        circuits[(size_t) other] = circuits[(size_t) activeSlot];
        pedals[(size_t) other] = pedals[(size_t) activeSlot];
        configIndex[(size_t) other] = wantedConfig;
        valuesValid = false;
        crossfadeCountdown = crossfadeLength;
    }

    // 2. Coefficients follow the values.
    if (! valuesValid || values != cached)
    {
        configureSlot (activeSlot, values);

        if (crossfadeCountdown > 0)
            configureSlot (1 - activeSlot, values);

        cached = values;
        valuesValid = true;
    }

    // 3. Up.
    work = input;
    float* workChannels[2] { work[0].data(), work[1].data() };
    const juce::dsp::AudioBlock<const float> inBlock (workChannels, 2, (size_t) n);
    // The returned block points into the oversampler's own buffer. The slots have to leave their
    // result there, because processSamplesDown reads it from that place.
    auto up = oversampler->processSamplesUp (inBlock);
    const auto upLength = n * factor;
    float* upChannels[2] { up.getChannelPointer (0), up.getChannelPointer (1) };

    // 4. A duplicated mono source is worked once until the channels first differ.
    auto channels = 2;

    if (mono)
    {
        if (std::memcmp (upChannels[0], upChannels[1], sizeof (float) * (size_t) upLength) == 0)
        {
            channels = 1;
        }
        else
        {
            // Until now channel 1 would have gone through exactly the same states as channel 0, so
            // copying them gives it the history it skipped. The instance then stays in stereo
            // until a reset, a new prepare or a takeover from another instance.
            for (auto& circuit : circuits)
                circuit.copyChannel (0, 1);

            for (auto& pedal : pedals)
                pedal.copyChannel (0, 1);

            mono = false;
        }
    }

    // 5. Per-sample blend gains and the slot crossfade, then the slots.
    const auto ampTarget = values[Row::ampEnable];
    const auto pedalTarget = 1.0f - values[Row::pedalBypass];
    const auto fadeSamples = std::min (upLength, crossfadeCountdown);

    for (int i = 0; i < upLength; ++i)
    {
        ampOn = glide (ampOn, ampTarget, blendStep);
        pedalOn = glide (pedalOn, pedalTarget, blendStep);
        ampGains[(size_t) i] = ampOn;
        pedalGains[(size_t) i] = pedalOn;
        // The fade rises from 0 towards 1 across calls. With a length of 9600 and 256 samples per
        // call, the first call covers 0 to 255/9600 and the next starts at 256/9600.
        fades[(size_t) i] = i < fadeSamples ? 1.0f - (float) (crossfadeCountdown - i) / (float) crossfadeLength : 0.0f;
    }

    if (fadeSamples > 0)
    {
        // Both slots need the untouched upsampled input, so they write to separate buffers and the
        // mix goes back in place afterwards.
        float* mixA[2] { slotA[0].data(), slotA[1].data() };
        float* mixB[2] { slotB[0].data(), slotB[1].data() };
        runSlot (activeSlot, upChannels, mixA, 0, fadeSamples, channels);
        runSlot (1 - activeSlot, upChannels, mixB, 0, fadeSamples, channels);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < fadeSamples; ++i)
            {
                const auto a = slotA[(size_t) c][(size_t) i];
                upChannels[c][i] = Frame::guardSample (a + (slotB[(size_t) c][(size_t) i] - a) * fades[(size_t) i], RigEngine::sampleLimit);
            }

        crossfadeCountdown -= fadeSamples;

        // The roles swap as soon as the fade ends, and the rest of this call then runs through the
        // new slot below. With 9600 samples to fade in calls of 256, the 38th call fades 128
        // samples and passes the other 128 through the new slot alone.
        if (crossfadeCountdown == 0)
            activeSlot = 1 - activeSlot;
    }

    if (fadeSamples < upLength)
    {
        runSlot (activeSlot, upChannels, upChannels, fadeSamples, upLength - fadeSamples, channels);

        for (int c = 0; c < channels; ++c)
            for (int i = fadeSamples; i < upLength; ++i)
                upChannels[c][i] = Frame::guardSample (upChannels[c][i], RigEngine::sampleLimit);
    }

    if (channels == 1)
        std::copy (upChannels[0], upChannels[0] + upLength, upChannels[1]);

    // 6. Down, then delayed to the slowest instance's latency.
    juce::dsp::AudioBlock<float> outBlock (workChannels, 2, (size_t) n);
    oversampler->processSamplesDown (outBlock);
    const auto delay = paddedLatency - ownLatency;

    for (int i = 0; i < n; ++i)
    {
        // The current sample is written before the read, so a delay of 0 returns it unchanged.
        // Adding ringSize keeps the index from going negative: at index 2 with a delay of 4, the
        // read is at 254.
        const auto readIndex = (size_t) ((alignIndex - delay + ringSize) % ringSize);

        for (size_t c = 0; c < 2; ++c)
        {
            alignment[c][(size_t) alignIndex] = work[c][(size_t) i];
            output[c][(size_t) i] = alignment[c][readIndex];
        }

        alignIndex = (alignIndex + 1) % ringSize;
    }
}

//==============================================================================
void RigEngine::prepare (double sampleRate, const RigSnapshot& snapshot)
{
    // Stays false until the end, so processChunk writes silence if preparation does not complete.
    prepared = false;
    rate = sampleRate;
    buildShaperTables (*shaperTables);
    smoothed = snapshot;
    current = std::clamp ((int) snapshot[Row::live], 0, numInstances - 1);
    pending = -1;
    switchDelay = switchCountdown = 0;

    latency = 0;

    for (int i = 0; i < numInstances; ++i)
    {
        instances[(size_t) i].prepare (rate, i, snapshot, *shaperTables);
        latency = std::max (latency, instances[(size_t) i].getOwnLatency());
    }

    jassert (latency < 256);
    latency = std::min (latency, 255);

    // Needs a second loop, as the largest latency is known only after each instance has been
    // prepared. Equal padding keeps two instances time-aligned while they are crossfaded.
    for (auto& instance : instances)
        instance.setPaddedLatency (latency);

    gateGain = 0.0f;
    gateMix = 1.0f - snapshot[Row::gateBypass];
    gateHold = 0;

    for (auto& channel : equaliser)
        for (auto& section : channel)
            section.makeIdentity();

    for (auto& section : lowCut)
        section.makeIdentity();

    for (auto& section : highCut)
        section.makeIdentity();

    for (auto& ring : dryRing)
        ring.fill (0.0f);

    dryIndex = 0;
    coefficientsValid = false;
    // The gate and switch steps depend on the sample rate, which is not among the values
    // updateGains compares, so they must be invalidated here.
    gains.valid = false;

    eqOn = 1.0f - snapshot[Row::eqBypass];
    bypassGain = snapshot[Row::bypass];
    irOn = 1.0f - snapshot[Row::irBypass];
    lowCutOn = snapshot[Row::lowCutOn];
    highCutOn = snapshot[Row::highCutOn];
    prepared = true;
}

void RigEngine::reset() noexcept
{
    gateGain = 0.0f;
    gateHold = 0;
    gateMix = 1.0f - smoothed[Row::gateBypass];

    for (auto& instance : instances)
        instance.reset();

    for (auto& channel : equaliser)
        for (auto& section : channel)
            section.reset();

    for (auto& section : lowCut)
        section.reset();

    for (auto& section : highCut)
        section.reset();

    for (auto& ring : dryRing)
        ring.fill (0.0f);

    dryIndex = 0;
    coefficientsValid = false;
}

// Carries no circuit state over, unlike requestWantedInstance.
void RigEngine::jumpToInstance (int index) noexcept
{
    current = std::clamp (index, 0, numInstances - 1);
    pending = -1;
    switchDelay = switchCountdown = 0;
}

void RigEngine::requestWantedInstance (const RigSnapshot& snapshot, bool offline) noexcept
{
    // One switch at a time: a newer choice is picked up on the first part after the running switch
    // has ended.
    if (pending >= 0)
        return;

    const auto wanted = std::clamp ((int) snapshot[offline ? Row::offline : Row::live], 0, numInstances - 1);

    if (wanted == current)
        return;

    pending = wanted;
    // For 30 ms the new instance runs unheard, which gives its oversampler and alignment delay
    // time to fill, then it fades in over 25 ms. At 48 kHz that is 1440 and then 1200 samples.
    switchDelay = (int) (rate * 0.03);
    switchCountdown = (int) (rate * 0.025);
    instances[(size_t) pending].takeCircuitsFrom (instances[(size_t) current]);
}

void RigEngine::smooth (const RigSnapshot& snapshot, int n) noexcept
{
    // A 20 ms time constant applied once per part. For 32 samples at 48 kHz, keep = exp(-32 /
    // 960), about 0.967, so a value covers about 3.3 % of its remaining distance. Using n in the
    // exponent makes the speed independent of how the audio is split up.
    const auto keep = (float) std::exp (-n / (rate * 0.02));

    for (size_t row = 0; row < numParameters; ++row)
    {
        // Choices are taken over at once, since a value between two choices would be truncated to
        // a different one.
        if (isChoiceRow (row))
            smoothed[row] = snapshot[row];
        else
            smoothed[row] += (snapshot[row] - smoothed[row]) * (1.0f - keep);
    }
}

void RigEngine::designFilters() noexcept
{
    if (coefficientsValid && smoothed == cachedValues)
        return;

    for (size_t band = 0; band < equaliser[0].size(); ++band)
    {
        // The band gains must sit in consecutive rows starting at eq31, in the same order as
        // eqBandFrequencies.
        const auto row = Row::eq31 + band;

        if (coefficientsValid && smoothed[row] == cachedValues[row])
            continue;

        for (auto& channel : equaliser)
            Biquad::designPeak (channel[band], rate, eqBandFrequencies[band], eqBandQ, smoothed[row]);
    }

    if (! coefficientsValid || smoothed[Row::lowCut] != cachedValues[Row::lowCut])
        for (auto& section : lowCut)
            Biquad::designButterworth (section, rate, smoothed[Row::lowCut], true);

    if (! coefficientsValid || smoothed[Row::highCut] != cachedValues[Row::highCut])
        for (auto& section : highCut)
            Biquad::designButterworth (section, rate, smoothed[Row::highCut], false);

    cachedValues = smoothed;
    coefficientsValid = true;
}

void RigEngine::updateGains() noexcept
{
    const std::array<float, 5> from { smoothed[Row::input], smoothed[Row::output], smoothed[Row::irGain], smoothed[Row::gateThreshold],
                                      smoothed[Row::gateRelease] };

    if (gains.valid && from == gains.from)
        return;

    const auto dbToGain = [] (float db) { return (float) std::pow (10.0, db / 20.0); };
    gains.input = dbToGain (from[0]);
    gains.output = dbToGain (from[1]);
    gains.ir = dbToGain (from[2]);
    gains.threshold = dbToGain (from[3]);
    gains.gateClose = Frame::onePoleStepFromTime (from[4] * 0.001, rate);
    gains.gateOpen = Frame::onePoleStepFromTime (0.001, rate);
    gains.k10 = Frame::onePoleStepFromTime (0.01, rate);
    gains.from = from;
    gains.valid = true;
}

void RigEngine::processChunk (const ChunkContext& context) noexcept
{
    if (! prepared)
    {
        for (int c = 0; c < context.numChannels; ++c)
            std::fill (context.channels[c], context.channels[c] + context.numSamples, 0.0f);

        return;
    }

    // The work buffers hold maxChunk samples, so a longer chunk is split, and parameters are
    // smoothed once per part.
    for (int offset = 0; offset < context.numSamples; offset += maxChunk)
        processPart (context, offset, std::min (maxChunk, context.numSamples - offset));
}

void RigEngine::processPart (const ChunkContext& context, int offset, int n) noexcept
{
    const auto& snapshot = *context.snapshot;
    const auto numChannels = std::clamp (context.numChannels, 1, 2);

    // 1. - 4.
    requestWantedInstance (snapshot, context.offline);
    smooth (snapshot, n);
    designFilters();

    updateGains();
    const auto inputGain = gains.input, outputGain = gains.output, irGain = gains.ir, threshold = gains.threshold;
    const auto k10 = gains.k10, gateOpen = gains.gateOpen, gateClose = gains.gateClose;
    const auto holdSamples = (int) (rate * 0.02);
    const auto eqTarget = 1.0f - snapshot[Row::eqBypass];
    const auto gateMixTarget = 1.0f - snapshot[Row::gateBypass];

    // 5. Front end: guard, meters, gate and input gain per sample, then the equaliser over the
    // chunk, blended in by its per-sample switch gain.
    std::array<std::array<float, maxChunk>, 2> dry {}, gated {};
    std::array<float, maxChunk> eqGains {};
    float inputPeaks[2] {};

    for (int i = 0; i < n; ++i)
    {
        eqOn = glide (eqOn, eqTarget, k10);
        eqGains[(size_t) i] = eqOn;

        float x[2];

        for (int c = 0; c < 2; ++c)
        {
            // A mono buffer feeds its one channel to both sides, which lets the instance detect
            // identical channels and process them once.
            x[c] = Frame::guardSample (context.channels[std::min (c, numChannels - 1)][offset + i], sampleLimit);
            dry[(size_t) c][(size_t) i] = x[c];
            inputPeaks[c] = std::max (inputPeaks[c], std::abs (x[c]));
        }

        // One gate follows the louder channel, after input gain, so both sides are turned down
        // together.
        const auto level = std::max (std::abs (x[0]), std::abs (x[1])) * inputGain;
        auto target = 0.0f;

        if (level >= threshold)
        {
            gateHold = holdSamples;
            target = 1.0f;
        }
        else if (level >= threshold * gateBand)
        {
            // Between half the threshold and the threshold the gate only keeps its state. With a
            // threshold of 0.01, a level of 0.006 renews the hold of an open gate but does not
            // open a closed one.
            if (gateHold > 0)
            {
                gateHold = holdSamples;
                target = 1.0f;
            }
        }
        else if (gateHold > 0)
        {
            // Below the band the hold runs out in 20 ms: from 960 samples at 48 kHz, the target
            // stays 1 for 959 samples and drops to 0 on the 960th.
            --gateHold;
            target = gateHold >= 1 ? 1.0f : 0.0f;
        }

        gateGain += (target - gateGain) * (target > gateGain ? gateOpen : gateClose);
        gateMix = glide (gateMix, gateMixTarget, k10);
        const auto gate = Frame::crossfade (1.0f, gateGain, gateMix);

        for (size_t c = 0; c < 2; ++c)
        {
            gated[c][(size_t) i] = x[c] * inputGain * gate;
            equalised[c][(size_t) i] = gated[c][(size_t) i];
        }
    }

    // Runs even when the equaliser is switched off, so its filter state is current when eqOn rises
    // again.
    equalise (equaliser, equalised[0].data(), equalised[1].data(), n);

    for (size_t c = 0; c < 2; ++c)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto y = gated[c][(size_t) i];
            equalised[c][(size_t) i] = Frame::crossfade (y, equalised[c][(size_t) i], eqGains[(size_t) i]);
        }
    }

    // 6. Amplifier.
    instances[(size_t) current].process (equalised, currentOut, n, smoothed);

    // Both instances get the same input and the same smoothed values during a switch, which
    // doubles the amplifier work for its duration.
    if (pending >= 0)
        instances[(size_t) pending].process (equalised, pendingOut, n, smoothed);

    // 7. Back end.
    const auto normalise = snapshot[Row::normalize] > 0.5f;
    auto* newCab = context.newConvolver;
    auto* oldCab = context.oldConvolver;
    const auto newNorm = newCab != nullptr && normalise ? newCab->normGain : 1.0f;
    const auto oldNorm = oldCab != nullptr && normalise ? oldCab->normGain : 1.0f;
    const auto bypassTarget = context.forceBypass ? 1.0f : snapshot[Row::bypass];
    const auto irTarget = 1.0f - snapshot[Row::irBypass];
    const auto lowCutTarget = snapshot[Row::lowCutOn];
    const auto highCutTarget = snapshot[Row::highCutOn];
    const auto switchLength = std::max (1, (int) (rate * 0.025));
    // The cabinet ramp spans the caller's whole chunk, so the part's offset is added to carry it
    // on. With a start of 0.2 and a step of 0.001, sample 8 of the part at offset 32 gives 0.24.
    const auto rampIndex = (float) offset;
    float outputPeaks[2] {};

    for (int i = 0; i < n; ++i)
    {
        float amp[2] { currentOut[0][(size_t) i], currentOut[1][(size_t) i] };

        if (pending >= 0)
        {
            auto f = 0.0f;

            if (switchDelay < 1)
                f = 1.0f - (float) switchCountdown / (float) switchLength;
            else
                --switchDelay;

            for (size_t c = 0; c < 2; ++c)
                amp[c] = currentOut[c][(size_t) i] + (pendingOut[c][(size_t) i] - currentOut[c][(size_t) i]) * f;
        }

        float cab[2] {};

        if (newCab != nullptr)
        {
            newCab->processSample (amp[0], amp[1], cab[0], cab[1]);
            cab[0] *= newNorm;
            cab[1] *= newNorm;
        }

        const auto r = std::min (1.0f, (rampIndex + (float) i) * context.rampStep + context.rampStart);

        if (oldCab != nullptr)
        {
            float old[2];
            oldCab->processSample (amp[0], amp[1], old[0], old[1]);

            for (size_t c = 0; c < 2; ++c)
            {
                old[c] *= oldNorm;
                // Old and new cabinet run side by side on the same signal. Without a new cabinet,
                // cab is still zero here and the old one fades to silence.
                cab[c] = old[c] + (cab[c] - old[c]) * r;
            }
        }
        else if (r < 1.0f)
        {
            cab[0] *= r;
            cab[1] *= r;
        }

        // Delays the dry input by the latency the instances are padded to, so bypassing does not
        // shift the sound in time. The latency is held to 255 at most, within this ring's reach.
        const auto readIndex = (size_t) ((dryIndex - latency + 256) % 256);
        float delayedDry[2];

        for (size_t c = 0; c < 2; ++c)
        {
            dryRing[c][(size_t) dryIndex] = dry[c][(size_t) i];
            delayedDry[c] = dryRing[c][readIndex];
        }

        dryIndex = (dryIndex + 1) % 256;

        bypassGain = glide (bypassGain, bypassTarget, k10);
        irOn = glide (irOn, irTarget, k10);
        lowCutOn = glide (lowCutOn, lowCutTarget, k10);
        highCutOn = glide (highCutOn, highCutTarget, k10);

        for (int c = 0; c < numChannels; ++c)
        {
            auto v = cab[c];
            // Each cut filter runs whether it is on or not, keeping its state in step with the
            // signal.
            v = Frame::crossfade (v, lowCut[(size_t) c].processSample (v), lowCutOn);
            v = Frame::crossfade (v, highCut[(size_t) c].processSample (v), highCutOn);
            // Bypassing the IR takes the signal straight from the amplifier, so it skips the cut
            // filters and IR gain as well, while output gain applies either way.
            auto out = Frame::crossfade (amp[c], v * irGain, irOn) * outputGain;
            // The global bypass comes after output gain, so the dry signal is heard at its input
            // level.
            out = Frame::BypassFade::apply (out, delayedDry[c], bypassGain);
            out = Frame::guardSample (out, sampleLimit);
            context.channels[c][offset + i] = out;
            outputPeaks[c] = std::max (outputPeaks[c], std::abs (out));
        }

        if (pending >= 0 && switchDelay == 0)
        {
            // The first step falls on the last sample of the delay. At 48 kHz the next sample is
            // therefore mixed at 1/1200, and the last one at 1199/1200 before the new instance
            // takes over.
            if (--switchCountdown < 1)
            {
                current = pending;
                pending = -1;

                // With pending cleared, the loop reads only currentOut, so the rest of the new
                // instance's part is moved there; otherwise the old instance would return until
                // the end of the part.
                for (size_t c = 0; c < 2; ++c)
                    std::copy (pendingOut[c].begin() + i + 1, pendingOut[c].begin() + n, currentOut[c].begin() + i + 1);
            }
        }
    }

    if (context.meters != nullptr)
    {
        // Input peaks are taken before gain and gate, and a mono buffer shows the same peak on
        // both input meters. Output meters are updated only for the channels actually written.
        Frame::mergePeak (context.meters[0], inputPeaks[0]);
        Frame::mergePeak (context.meters[1], inputPeaks[1]);

        for (int c = 0; c < numChannels; ++c)
            Frame::mergePeak (context.meters[2 + c], outputPeaks[c]);
    }
}

} // namespace Tubevane
