#include "BenchmarkSupport.h"
#include "effects/metering/gaugeview/MonitorEngine.h"

#include <memory>

namespace
{
/** Gaugeview's whole audio path (meter with true peak, monitor matrices, band filters); with the
    editor open it also feeds the scope and history. Draining them is the editor's work on the
    message thread, so it runs outside the timed part. */
void gaugeviewMonitorEngine (benchmark::State& state)
{
    const auto editorOpen = state.range (0) != 0;
    Gaugeview::MonitorEngine engine;
    auto bus = std::make_unique<Frame::AnalysisBus>();
    auto readings = std::make_unique<Loudness::LoudnessReadings>();
    Gaugeview::ParameterSnapshot snapshot {};
    snapshot[Gaugeview::listenLowIndex] = 200.0f;
    snapshot[Gaugeview::listenHighIndex] = 4000.0f;
    snapshot[Gaugeview::peakHoldIndex] = 1.0f;
    engine.prepare (Bench::sampleRate, 2, snapshot, *readings);
    bus->editorOpen = editorOpen ? 1 : 0;
    Bench::StereoBlock block;
    const Loudness::TransportState transport;
    const Loudness::ControlsCopy controls;

    for (auto _ : state)
    {
        engine.process (block.refresh(), 2, Bench::blockSize, snapshot, *bus, *readings, transport, controls, false);

        benchmark::ClobberMemory();

        if (editorOpen)
        {
            state.PauseTiming();
            bus->scope.drain ([] (const auto&) {});
            readings->drainHistory ([] (const auto&) {});
            state.ResumeTiming();
        }
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (gaugeviewMonitorEngine)->ArgName ("editorOpen")->Arg (0)->Arg (1);
}
