#pragma once

#include "Constants.h"
#include "DryWet.h"
#include "InputGuard.h"
#include "Simd.h"

#include "frame/SampleRate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Frame
{

namespace LinearPhase
{
    inline constexpr int numTaps = 1025;
    inline constexpr int halfLength = 513; // coefficients 0 .. 512 of a symmetric filter, 512 the centre
    inline constexpr int latency = 512;    // the centre's delay
    inline constexpr int maxRun = 64;      // samples between two redesign checks

    /** The Blackman window 0.42 - 0.5 cos (2 pi i / 1024) + 0.08 cos (4 pi i / 1024) of a 1025-tap
        filter at coefficient i (0 .. 512), in double, from a table built on the first call. */
    double blackman (int i) noexcept;

    /** outputs[h][i] for i in 0 .. count - 1 (count at most maxRun; outputs rounded up to whole
        registers are written too, up to maxRun): the symmetric filter whose first half is
        halves[h] applied to the samples that end at newest[i], so newest[i - 1024] is the
        oldest one read. Runs the best build for this processor (chosen once by choose()). */
    using ConvolveFunction = void (*) (const float* newest, int count, const float* const* halves, int numHalves,
                                       float* const* outputs) noexcept;

    /** The convolution kernel in its builds; pick() chooses one for a level. */
    Simd::Kernels<ConvolveFunction> convolveKernels() noexcept;

    /** The plain (scalar) build, the reference the vector builds are tested against. */
    void convolvePlain (const float* newest, int count, const float* const* halves, int numHalves, float* const* outputs) noexcept;
}

/** The lookahead of the linear-phase detectors: per channel (one or two) the latest 1025 input
    samples, limited to +-32 with non-finite ones read as 0, the dry sample at the filters' centre
    512 samples back, and NumKernels symmetric 1025-tap filters over that history, each given by
    its first 513 coefficients. The filters follow a pair of edges in hertz: every 64 samples,
    while no crossfade runs, an edge that moved by more than 0.5 Hz from the designed one has the
    engine's designer compute new filters, which then replace the old over 10 ms (the old and new
    outputs crossfaded, which equals crossfading the coefficients). Runs end at the checks, so an
    engine processes its blocks run by run. Fixed storage; nothing is allocated. */
template <int NumKernels>
class LinearPhaseLine
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int maxRun = LinearPhase::maxRun;
    static constexpr int latency = LinearPhase::latency;
    static constexpr float sampleLimit = 32.0f;
    static constexpr float edgeTolerance = 0.5f;
    static constexpr double fadeSeconds = 0.01;

    using Kernel = std::array<float, LinearPhase::halfLength>;
    using Kernels = std::array<Kernel, NumKernels>;

    /** Computes the filters for two edges at a rate (real-time safe: no allocation). */
    using Designer = void (*) (double sampleRate, float low, float high, Kernels& kernels) noexcept;

    /** One run's samples per channel: the guarded input, the dry sample 512 back and each filter's output. */
    struct Run
    {
        int length = 0;
        std::array<std::array<float, maxRun>, maxChannels> input {}, dry {};
        std::array<std::array<std::array<float, maxRun>, NumKernels>, maxChannels> filtered {};
    };

    explicit LinearPhaseLine (Designer designerToUse) noexcept
        : designer (designerToUse), convolve (LinearPhase::convolveKernels().pick())
    {
        prepare (fallbackSampleRate, 1000.0f, 2000.0f);
    }

    /** Takes a guarded rate, designs the filters for the edges (no crossfade) and clears the history. */
    void prepare (double rate, float low, float high) noexcept
    {
        sampleRate = guardSampleRate (rate);
        fadeStep = (float) (1.0 / (fadeSeconds * sampleRate));
        designedLow = low;
        designedHigh = high;
        designer (sampleRate, low, high, current);
        previous = current;
        fadePosition = 1.0f;
        clear();
    }

    /** Silences the history and restarts the check count; the filters stay. */
    void clear() noexcept
    {
        for (auto& h : history)
            h.fill (0.0f);

        writePosition = historyLength;
        counter = 0;
    }

    /** Uses a kernel build of a given level (tests compare them); prepare chooses the best. */
    void useKernel (Simd::Level level) noexcept { convolve = LinearPhase::convolveKernels().pick (level); }

    /** Every filter, for process's kernelMask. */
    static constexpr unsigned allKernels = (1u << NumKernels) - 1u;

    /** Takes the next run of at most count samples of numChannels inputs (a run never passes a
        check) and fills run; returns its length. At a check, edges low and high that moved start
        a redesign. Only the filters whose bit is set in kernelMask run (the others' outputs are
        left as they were): the history, checks and fades go on whatever an engine listens to. */
    int process (const float* const* inputs, int numChannels, int count, float low, float high, Run& run,
                 unsigned kernelMask = allKernels) noexcept
    {
        numChannels = std::clamp (numChannels, 0, maxChannels);

        if (counter == 0 && fadePosition >= 1.0f
            && (std::abs (low - designedLow) > edgeTolerance || std::abs (high - designedHigh) > edgeTolerance))
        {
            previous = current;
            designedLow = low;
            designedHigh = high;
            designer (sampleRate, low, high, current);
            fadePosition = 0.0f;
        }

        const auto length = std::clamp (std::min (count, maxRun - counter), 0, maxRun);
        run.length = length;

        if (writePosition + maxRun > bufferLength - padding)
            shiftHistory();

        std::array<float, maxRun> positions {};
        const auto fading = fadePosition < 1.0f;

        for (int i = 0; i < length; ++i)
        {
            fadePosition = std::min (1.0f, fadePosition + fadeStep);
            positions[(size_t) i] = fadePosition;
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto& h = history[(size_t) c];
            auto* newest = h.data() + writePosition;

            for (int i = 0; i < length; ++i)
            {
                const auto x = guardSample (inputs[c][i], sampleLimit);
                newest[i] = x;
                run.input[(size_t) c][(size_t) i] = x;
                run.dry[(size_t) c][(size_t) i] = newest[i - latency];
            }

            std::array<const float*, 2 * NumKernels> halves {};
            std::array<float*, 2 * NumKernels> outputs {};
            size_t used = 0;

            for (int k = 0; k < NumKernels; ++k)
                if ((kernelMask >> k) & 1u)
                {
                    halves[used] = current[(size_t) k].data();
                    outputs[used++] = run.filtered[(size_t) c][(size_t) k].data();

                    if (fading)
                    {
                        halves[used] = previous[(size_t) k].data();
                        outputs[used++] = fadeOut[(size_t) k].data();
                    }
                }

            if (length == 0 || used == 0)
                continue;

            convolve (newest, length, halves.data(), (int) used, outputs.data());

            if (fading)
                for (int k = 0; k < NumKernels; ++k)
                    if ((kernelMask >> k) & 1u)
                        for (int i = 0; i < length; ++i)
                    {
                        auto& y = run.filtered[(size_t) c][(size_t) k][(size_t) i];
                        y = crossfade (fadeOut[(size_t) k][(size_t) i], y, positions[(size_t) i]);
                    }
        }

        writePosition += length;
        counter = (counter + length) % maxRun;
        return length;
    }

    double getSampleRate() const noexcept { return sampleRate; }
    float getDesignedLow() const noexcept { return designedLow; }
    float getDesignedHigh() const noexcept { return designedHigh; }
    float getFadePosition() const noexcept { return fadePosition; }
    bool isFading() const noexcept { return fadePosition < 1.0f; }
    const Kernels& getKernels() const noexcept { return current; }

private:
    static constexpr int historyLength = LinearPhase::numTaps - 1; // samples before the newest one that a filter reads
    static constexpr int padding = maxRun;                          // room for whole registers past a run
    static constexpr int bufferLength = historyLength + 32 * maxRun + padding;

    /** Moves the latest history to the front so the next runs fit behind it. */
    void shiftHistory() noexcept
    {
        for (auto& h : history)
            std::memmove (h.data(), h.data() + writePosition - historyLength, sizeof (float) * (size_t) historyLength);

        writePosition = historyLength;
    }

    Designer designer;
    LinearPhase::ConvolveFunction convolve;
    double sampleRate = fallbackSampleRate;
    Kernels previous {}, current {};
    std::array<std::array<float, maxRun>, NumKernels> fadeOut {};
    std::array<std::array<float, bufferLength>, maxChannels> history {};
    float designedLow = 0.0f, designedHigh = 0.0f;
    float fadePosition = 1.0f, fadeStep = 0.0f;
    int writePosition = historyLength;
    int counter = 0;
};

} // namespace Frame
