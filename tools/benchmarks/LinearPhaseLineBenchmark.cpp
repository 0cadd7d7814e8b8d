/*
 * Times the linear-phase filters on their own, with one or two kernels, either steady or fading. A
 * stub designer replaces a real filter design, and the line may take a block in several pieces,
 * each overwriting the results in run.
 */
#include "BenchmarkSupport.h"
#include "frame/dsp/LinearPhaseLine.h"

#include <memory>

namespace
{
// Ignores the sample rate and both frequencies and fills each kernel with 1, 1/2, 1/3 and so on,
// so no tap is zero.
template <int NumKernels>
void spreadKernels (double, float, float, typename Frame::LinearPhaseLine<NumKernels>::Kernels& kernels) noexcept
{
    for (auto& k : kernels)
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = 1.0f / (float) (1 + i);
}

/** The shared lookahead's filters alone over a stereo block: range(0) kernels, range(1) 1 while
    the filters fade (both designs run), range(2) 1 for the plain (scalar) build. */
template <int NumKernels>
void linearPhaseLine (benchmark::State& state)
{
    using Line = Frame::LinearPhaseLine<NumKernels>;
    auto line = std::make_unique<Line> (spreadKernels<NumKernels>);
    auto run = std::make_unique<typename Line::Run>();

    if (state.range (1) == 1)
        line->useKernel (Frame::Simd::Level::plain);

    line->prepare (Bench::sampleRate, 1000.0f, 2000.0f);
    Bench::StereoBlock block;
    auto low = 1000.0f;

    for (auto _ : state)
    {
        auto* const* channels = block.refresh();

        // Moves the frequency between 1000 and 1010 Hz, but only once the last fade has ended, so
        // a new fade starts as soon as one is over.
        if (state.range (0) == 1 && ! line->isFading())
            low = low == 1000.0f ? 1010.0f : 1000.0f;

        for (int done = 0; done < Bench::blockSize;)
        {
            const float* inputs[2] { channels[0] + done, channels[1] + done };
            // process() returns how many samples it took, which may be fewer than offered, so the
            // inputs advance by that count until the block is used up.
            done += line->process (inputs, 2, Bench::blockSize - done, low, 2000.0f, *run);
        }

        benchmark::DoNotOptimize (run->filtered[1][0][3]);
    }

    Bench::reportRealtimeFactor (state);
}
// The template argument sets the kernel count; the pairs are { fading, plain build }, so { 1, 0 }
// fades and { 0, 1 } runs the scalar code.
BENCHMARK (linearPhaseLine<1>)->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 0, 1 });
BENCHMARK (linearPhaseLine<2>)->Args ({ 0, 0 })->Args ({ 1, 0 });
} // namespace
