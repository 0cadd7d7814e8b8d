/*
 * Measures the Clearweave engine on noise that is processed against a separate key signal.
 * settingsFor turns the first benchmark argument into a parameter snapshot, and the second
 * argument decides whether display frames are also taken. The key is computed once before timing
 * and then read as a moving window, while the main block is refilled each iteration.
 */
#include "BenchmarkSupport.h"
#include "effects/equalisation/clearweave/UnmaskEngine.h"

#include <cmath>
#include <memory>

namespace
{
// Fills every slot from the parameter table first, so a variant lists just what it changes;
// variant 0 keeps the defaults.
Clearweave::ParameterSnapshot settingsFor (int64_t variant)
{
    Clearweave::ParameterSnapshot s {};
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = Clearweave::parameterTable[i].defaultValue;

    // 1: "Vocal Space" (cuts up to 4 dB in Mid-Side), 2: the hardest cut at the broadest spread.
    if (variant == 1)
    {
        s[Clearweave::amountIndex] = 60.0f;
        s[Clearweave::maxReductionDbIndex] = 4.0f;
        s[Clearweave::focusLowHzIndex] = 300.0f;
        s[Clearweave::focusHighHzIndex] = 8000.0f;
        s[Clearweave::releaseMsIndex] = 180.0f;
    }
    else if (variant >= 2)
    {
        s[Clearweave::amountIndex] = 100.0f;
        s[Clearweave::maxReductionDbIndex] = 12.0f;
        s[Clearweave::selectivityIndex] = 0.0f;
    }

    return s;
}

/** Stereo noise on Main with a stereo voice-like key (harmonics of 180 Hz); range(0) picks the
    settings (0 defaults, 1 Vocal Space, 2 hardest cut), range(1) 1 while an editor takes frames. */
void clearweaveUnmaskEngine (benchmark::State& state)
{
    auto engine = std::make_unique<Clearweave::UnmaskEngine>();
    auto bus = std::make_unique<Clearweave::UnmaskBus>();
    const auto snapshot = settingsFor (state.range (0));
    engine->prepare (Bench::sampleRate, snapshot);
    bus->editorOpen = (int) state.range (1);

    Bench::StereoBlock block;
    constexpr int keyLength = 48000;
    std::vector<float> key ((size_t) keyLength);
    for (int i = 0; i < keyLength; ++i)
    {
        double v = 0.0;
        // Each harmonic h is weighted by 1 / h, and the highest of the twelve lies at 12 * 180 =
        // 2160 Hz.
        for (int h = 1; h <= 12; ++h)
            v += std::sin (2.0 * 3.14159265358979 * 180.0 * h * i / Bench::sampleRate) / h;
        key[(size_t) i] = (float) (0.2 * v);
    }

    int position = 0;

    for (auto _ : state)
    {
        // Both key channels point at the same samples, so the stereo key carries identical sides.
        const float* keys[2] { key.data() + position, key.data() + position };
        Clearweave::UnmaskBlock context;
        context.main = block.refresh();
        context.mainChannels = 2;
        context.key = keys;
        context.keyChannels = 2;
        context.numSamples = Bench::blockSize;
        engine->process (context, snapshot, *bus);
        // Wrapping at 48000 - 512 = 47488 keeps the whole window inside the key: after 47104 comes
        // 47616, which wraps to 128.
        position = (position + Bench::blockSize) % (keyLength - Bench::blockSize);

        // Emptying the display queue is part of the timed work, as is the engine's filling of it.
        if (state.range (1) != 0)
            bus->display.drain ([] (const auto&) {});

        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
// The second and fourth runs share their settings, so their difference is the cost of feeding an
// open editor.
BENCHMARK (clearweaveUnmaskEngine)->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 2, 0 })->Args ({ 1, 1 });
} // namespace
