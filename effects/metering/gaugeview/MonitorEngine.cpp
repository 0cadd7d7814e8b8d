/*
 * Turns a parameter snapshot into ramp targets, then works through the block in chunks of up to
 * 256 samples. Each chunk is copied through the sample guard, metered from that copy, filtered and
 * mixed by the monitor weights, and written back over the channels. Because meter, correlation and
 * scope read the guarded copy, dim, mute and the chosen matrix do not alter the readings. Call
 * prepare before process: it gives the ramps, the correlation span and the meter their sample
 * rate.
 */
#include "MonitorEngine.h"

#include "frame/dsp/Constants.h"
#include "frame/dsp/InputGuard.h"

#include <algorithm>
#include <cmath>

namespace Gaugeview
{

namespace
{
    inline float sanitise (float x) noexcept
    {
        return Frame::guardSample (x, MonitorEngine::sampleLimit);
    }
}

// Gives the chosen matrix weight 1 and the others 0, with the dim or mute level in the slot after
// them. Monitor 3 (Side) with dim on yields 0, 0, 0, 1, 0, 0, 0 and level 0.1.
MonitorEngine::Targets MonitorEngine::targetsFor (const ParameterSnapshot& snapshot, bool hostBypassed) noexcept
{
    Targets t;
    const auto monitor = (int) snapshot[monitorIndex];

    for (int k = 0; k < numMonitorModes; ++k)
        t.gains[(size_t) k] = k == monitor ? 1.0f : 0.0f;

    // Mute is tested first, so with both switches on the level is 0, not the dim gain.
    t.gains[levelRamp] = snapshot[muteIndex] > 0.5f ? 0.0f : snapshot[dimIndex] > 0.5f ? dimGain : 1.0f;
    t.bypassed = hostBypassed || snapshot[bypassIndex] > 0.5f;
    t.edges = { snapshot[listenLowIndex], snapshot[listenHighIndex] };
    return t;
}

void MonitorEngine::setTargets (const Targets& t) noexcept
{
    switches.setTargets (t.gains);
    bypass.setBypassed (t.bypassed);
    listen.setTargets (t.edges);
}

void MonitorEngine::jumpTo (const Targets& t) noexcept
{
    switches.reset (t.gains);
    bypass.reset (t.bypassed);
    listen.reset (t.edges);
}

void MonitorEngine::prepare (double newSampleRate, int numChannels, const ParameterSnapshot& snapshot,
                             Loudness::LoudnessReadings& readings)
{
    sampleRate = newSampleRate;
    // Edges of -1 match no listening frequency, so the next update recomputes the sections for the
    // new rate even if the edges are unchanged.
    band = {};
    switches.prepare (sampleRate, switchRampSeconds);
    bypass.prepare (sampleRate, switchRampSeconds);
    listen.prepare (sampleRate, listenRampSeconds);
    correlation.prepare (Loudness::LoudnessMeter::blockLengthFor (sampleRate));

    // The ramps and filters are settled before the meter, so a failed meter still passes audio.
    reset (snapshot, readings);
    meter.prepare (sampleRate, numChannels, readings);
    reset (snapshot, readings);
}

void MonitorEngine::reset (const ParameterSnapshot& snapshot, Loudness::LoudnessReadings& readings) noexcept
{
    // Host bypass is taken as off here; if it is on, the next process call fades to it over the
    // switch ramp. The bypass parameter, in contrast, takes effect at once.
    jumpTo (targetsFor (snapshot, false));
    bandState.fill ({});
    correlation.restart();
    meter.resetAll (readings);
}

void MonitorEngine::resetFilters() noexcept
{
    bandState.fill ({});
    correlation.restart();
    meter.resetFilters();
}

// Keyed on the raw requested edges, not the limited ones, so settled ramps cost two comparisons
// instead of two tangents.
void MonitorEngine::updateBandCoefficients (float low, float high) noexcept
{
    if (low == band.low && high == band.high)
        return;

    // Second-order Butterworth high-pass and low-pass sections: damping sqrt (2).
    constexpr double k = 1.4142135623730951;
    const auto [fh, fl] = bandEdges (low, high, sampleRate);
    band.low = low;
    band.high = high;
    band.highPass = Frame::stateVariableSection (Frame::SvfShape::highPass, std::tan (Frame::pi * fh / sampleRate), k, 1.0);
    band.lowPass = Frame::stateVariableSection (Frame::SvfShape::lowPass, std::tan (Frame::pi * fl / sampleRate), k, 1.0);
}

// Accepts the edges in either order: 4000 and 200 give 200 and 4000. The caps keep the tangent
// argument below pi / 2; at 44100 Hz, two requests of 20000 give 17640 and 19845.
std::pair<double, double> MonitorEngine::bandEdges (double low, double high, double rate) noexcept
{
    const auto lower = std::min (low, high);
    const auto upper = std::max (low, high);
    const auto fh = lower < 20.0 ? 20.0 : std::min (0.4 * rate, lower);
    // The high-pass edge exceeds the upper request only when both requests lie below 20 Hz; both
    // edges are then 20.
    const auto fl = fh > upper ? fh : std::min (0.45 * rate, upper);
    return { fh, fl };
}

void MonitorEngine::process (float* const* channels, int numChannels, int numSamples, const ParameterSnapshot& snapshot,
                             Frame::AnalysisBus& bus, Loudness::LoudnessReadings& readings,
                             const Loudness::TransportState& transport, const Loudness::ControlsCopy& controls,
                             bool hostBypassed) noexcept
{
    if (numChannels < 1 || numSamples <= 0)
        return;

    setTargets (targetsFor (snapshot, hostBypassed));

    const auto mode = (int) snapshot[measurementModeIndex];
    const auto holdPeaks = snapshot[peakHoldIndex] > 0.5f;
    const auto editorOpen = bus.editorOpen.load() != 0;
    // Limits the interleaving stride to what the buffer holds, whatever channel count the meter
    // reports.
    const auto meterChannels = std::clamp (meter.getNumChannels(), 1, 2);
    const auto stereo = numChannels >= 2;

    bool correlationDone = false;

    // The work arrays hold one chunk, so a block of 600 samples runs as 256, 256 and 88.
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const auto n = std::min (chunkSize, numSamples - offset);

        for (int i = 0; i < n; ++i)
        {
            const auto l = sanitise (channels[0][offset + i]);
            const auto r = stereo ? sanitise (channels[1][offset + i]) : l;
            inputLeft[(size_t) i] = l;
            inputRight[(size_t) i] = r;
            interleaved[(size_t) (i * meterChannels)] = l;

            // A two-channel meter on a mono buffer gets silence here rather than the copy in r,
            // which would add the same energy twice.
            if (meterChannels == 2)
                interleaved[(size_t) (i * 2 + 1)] = stereo ? r : 0.0f;
        }

        // A stopped transport stays at its position for the whole block.
        auto chunkTransport = transport;

        // Keeps the position continuous between chunks: a block starting at 1000 shows its second
        // chunk 1256.
        if (transport.isPlaying)
            chunkTransport.position += offset;
        meter.process (interleaved.data(), n, mode, chunkTransport, controls, holdPeaks, readings, editorOpen);

        // Settled ramps are read once per chunk; only moving ones advance per sample.
        const auto edgesMoving = listen.isRamping();
        const auto gainsMoving = switches.isRamping() || bypass.isFading();
        SwitchRamps::Values gains {};
        ListenRamps::Values edges {};
        float bypassAmount = bypass.getAmount();

        for (size_t k = 0; k < gains.size(); ++k)
            gains[k] = switches[k].getCurrent();

        if (! edgesMoving)
            updateBandCoefficients (listen[lowEdge].getCurrent(), listen[highEdge].getCurrent());

        // Filter states in locals for the chunk, so they can stay in registers.
        auto states = bandState;

        for (int i = 0; i < n; ++i)
        {
            const auto L = inputLeft[(size_t) i];
            const auto R = inputRight[(size_t) i];

            if (edgesMoving)
            {
                listen.next (edges);
                updateBandCoefficients (edges[lowEdge], edges[highEdge]);
            }

            if (gainsMoving)
            {
                switches.next (gains);
                bypassAmount = bypass.next();
            }

            // High-pass and low-pass run in series in all monitor modes, so the filters already
            // follow the signal when Band is selected.
            const auto bandOf = [&] (double x, Frame::SectionState& highPassState, Frame::SectionState& lowPassState)
            {
                return (float) Frame::processSection (lowPassState, Frame::processSection (highPassState, x, band.highPass), band.lowPass);
            };

            const auto bandL = bandOf (L, states[0], states[2]);
            const auto bandR = bandOf (R, states[1], states[3]);

            // With L 0.8 and R 0.2, M is 0.5 and S is 0.3; Side then plays 0.3 and -0.3. A mono
            // input has S = 0, so Side is silent.
            const auto M = 0.5f * L + 0.5f * R;
            const auto S = 0.5f * L - 0.5f * R;
            // One left/right pair per mode, in the order of MonitorMode; the loop below relies on
            // that order.
            const std::array<float, numMonitorModes * 2> matrix { L, R, M, M, M, M, S, -S, L, L, R, R, bandL, bandR };

            float outL = 0.0f, outR = 0.0f;

            for (size_t m = 0; m < (size_t) numMonitorModes; ++m)
            {
                outL += gains[m] * matrix[2 * m];
                outR += gains[m] * matrix[2 * m + 1];
            }

            const auto level = gains[levelRamp];
            // The dry side is L before the level is applied, so bypass also lifts dim and mute.
            channels[0][offset + i] = Frame::finiteOrZero (Frame::BypassFade::apply (outL * level, L, bypassAmount));

            if (stereo)
                channels[1][offset + i] = Frame::finiteOrZero (Frame::BypassFade::apply (outR * level, R, bypassAmount));

            // The non-short-circuiting |= matters: add must see each sample, even after a span has
            // completed in this block.
            correlationDone |= correlation.add (L, R);
        }

        bandState = states;

        // The record takes the input pair twice, so the scope shows the signal ahead of the
        // monitor matrix.
        if (editorOpen)
            bus.scope.pushBlock (n, [&] (int i, auto& record)
            {
                record = { inputLeft[(size_t) i], inputRight[(size_t) i], inputLeft[(size_t) i], inputRight[(size_t) i] };
            });
    }

    // Published at most once per block; without a completed span or an active meter, the previous
    // reading stays.
    if (correlationDone && meter.isActive())
        readings.correlation.exchange (correlation.result());
}

} // namespace Gaugeview
