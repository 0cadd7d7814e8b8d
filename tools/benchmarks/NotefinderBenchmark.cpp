#include "BenchmarkSupport.h"
#include "effects/metering/notefinder/PitchTracker.h"

#include <cmath>
#include <memory>

namespace
{
Notefinder::ParameterSnapshot defaults()
{
    Notefinder::ParameterSnapshot s {};
    for (size_t i = 0; i < Notefinder::parameterTable.size(); ++i)
        s[i] = Notefinder::parameterTable[i].defaultValue;
    return s;
}

/** The tracker on a steady stereo 110 Hz tone, analysing all the time (the full 20 .. 1500 Hz
    range at 48 kHz: 601 lags of 1024 products per 25 ms). range(0) is the instruction-set level
    of the difference kernel (0 plain, 1 SSE2, 3 AVX2; never above what the machine runs). */
void notefinderPitchTracker (benchmark::State& state)
{
    auto tracker = std::make_unique<Notefinder::PitchTracker>();
    auto bus = std::make_unique<Frame::AnalysisBus>();
    const auto snapshot = defaults();
    tracker->prepare (Bench::sampleRate, snapshot);
    tracker->setDifferenceKernel ((int) state.range (0));

    std::vector<float> tone (48000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 110.0 * (double) i / Bench::sampleRate);

    std::vector<float> left (Bench::blockSize), right (Bench::blockSize);
    float* pointers[2] { left.data(), right.data() };
    size_t position = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < Bench::blockSize; ++i)
        {
            left[(size_t) i] = right[(size_t) i] = tone[position];
            position = (position + 1) % tone.size();
        }

        tracker->process (pointers, 2, Bench::blockSize, snapshot, *bus, false);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (notefinderPitchTracker)->Arg (3)->Arg (1)->Arg (0);
}
