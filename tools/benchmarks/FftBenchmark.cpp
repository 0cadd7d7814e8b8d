/*
 * Times a forward transform and its inverse on seeded noise, for the frame's FFT and for JUCE's,
 * so their items-per-second figures can be set side by side. Each run's argument goes to the FFT
 * constructor, and the buffer lengths come from the sizes the object then reports. The complex
 * runs feed one round trip's result into the next, while the real-signal runs copy their noise in
 * again each iteration and time that copy too.
 */
#include "BenchmarkSupport.h"

#include "frame/dsp/Fft.h"

#include <juce_dsp/juce_dsp.h>

#include <random>
#include <vector>

// The frame's FFT beside JUCE's own (its fallback engine on this platform) at the sizes the
// spectral effects use: complex transforms per second, and the real-pair form the effects run.
namespace
{
std::vector<float> noise (size_t n, unsigned seed)
{
    // The caller picks the seed, so both libraries get the same samples for the same size, and
    // seeds 1 and 2 give two different signals.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = u (random);
    return x;
}

void frameFftComplex (benchmark::State& state)
{
    const Frame::Fft fft ((int) state.range (0));
    const auto n = (size_t) fft.getSize();
    const auto sourceRe = noise (n, 1), sourceIm = noise (n, 2);
    auto re = sourceRe, im = sourceIm;

    for (auto _ : state)
    {
        // Both calls work in place, so each iteration starts from the arrays the previous one
        // left.
        fft.forward (re.data(), im.data());
        fft.inverse (re.data(), im.data());
        benchmark::DoNotOptimize (re.data());
    }

    state.SetItemsProcessed (2 * state.iterations());
}
BENCHMARK (frameFftComplex)->Arg (9)->Arg (11)->Arg (12)->Arg (17);

void frameFftRealPair (benchmark::State& state)
{
    const Frame::Fft fft ((int) state.range (0));
    const auto n = (size_t) fft.getSize();
    const auto bins = (size_t) fft.getNumBins();
    const auto a = noise (n, 1), b = noise (n, 2);
    std::vector<float> re (n), im (n), aRe (bins), aIm (bins), bRe (bins), bIm (bins);

    for (auto _ : state)
    {
        // The transforms overwrite re and im, so the input is restored from a and b each time.
        std::copy (a.begin(), a.end(), re.begin());
        std::copy (b.begin(), b.end(), im.begin());
        // Two real signals travel as the real and imaginary arrays of one call and come back as
        // two separate spectra.
        fft.forwardRealPair (re.data(), im.data(), { aRe.data(), aIm.data() }, { bRe.data(), bIm.data() });
        // The last argument is the scale 1/n; for n = 2048 it is about 0.00049.
        fft.inverseRealPair ({ aRe.data(), aIm.data() }, { bRe.data(), bIm.data() }, re.data(), im.data(), 1.0f / (float) n);
        benchmark::DoNotOptimize (re.data());
    }

    // Counts calls, not signals: each of the two calls handles a pair, whereas a call in
    // juceFftRealOnly handles one signal.
    state.SetItemsProcessed (2 * state.iterations());
}
BENCHMARK (frameFftRealPair)->Arg (11)->Arg (12);

void juceFftComplex (benchmark::State& state)
{
    // JUCE takes the order, so an argument of 11 means 2^11 = 2048 points.
    juce::dsp::FFT fft ((int) state.range (0));
    const auto n = (size_t) fft.getSize();
    const auto re = noise (n, 1), im = noise (n, 2);
    std::vector<juce::dsp::Complex<float>> in (n), out (n);

    for (size_t i = 0; i < n; ++i)
        in[i] = { re[i], im[i] };

    for (auto _ : state)
    {
        // Forward goes from in to out and the inverse writes back to in, since perform() takes
        // separate input and output arrays.
        fft.perform (in.data(), out.data(), false);
        fft.perform (out.data(), in.data(), true);
        benchmark::DoNotOptimize (in.data());
    }

    state.SetItemsProcessed (2 * state.iterations());
}
BENCHMARK (juceFftComplex)->Arg (9)->Arg (11)->Arg (12)->Arg (17);

void juceFftRealOnly (benchmark::State& state)
{
    juce::dsp::FFT fft ((int) state.range (0));
    const auto n = (size_t) fft.getSize();
    const auto a = noise (n, 1);
    // JUCE's real transform works in place and needs room for 2n floats: n samples going in,
    // interleaved complex bins coming out.
    std::vector<float> data (2 * n);

    for (auto _ : state)
    {
        std::copy (a.begin(), a.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data());
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }

    state.SetItemsProcessed (2 * state.iterations());
}
BENCHMARK (juceFftRealOnly)->Arg (11)->Arg (12);
} // namespace
