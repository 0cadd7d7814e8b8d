#include "SampleRateConversion.h"

#include "frame/dsp/Constants.h"

#include <cmath>
#include <vector>

namespace Chronotone
{

namespace
{
    constexpr int halfWidth = 48;
    constexpr int taps = 2 * halfWidth;
    constexpr int cancelInterval = 1024;

    bool isSet (const std::atomic<bool>* flag) noexcept { return flag != nullptr && flag->load(); }
}

std::shared_ptr<const Source> convertOriginalSource (const std::shared_ptr<const Source>& source, double targetRate,
                                                     const std::atomic<bool>* cancel)
{
    if (isSet (cancel) || source == nullptr)
        return {};

    const auto sourceRate = source->sampleRate;
    const auto channels = source->channelCount();

    if (! (std::isfinite (sourceRate) && sourceRate >= 8000.0) || ! (std::isfinite (targetRate) && targetRate >= 8000.0 && targetRate <= 384000.0)
        || (channels != 1 && channels != 2))
        return {};

    const auto ratio = sourceRate / targetRate;
    const auto inputLength = source->frameCount();
    const auto outputLength = (int64_t) std::round ((double) inputLength / ratio);

    auto result = std::make_shared<Source>();
    result->persistentID = source->persistentID;
    result->fingerprint = source->fingerprint;
    result->revision = source->revision;
    result->sampleRate = targetRate;
    result->samples.setSize (channels, (int) outputLength);

    if (std::abs (ratio - 1.0) < 1.0e-12)
    {
        for (int c = 0; c < channels; ++c)
            result->samples.copyFrom (c, 0, source->samples, c, 0, (int) std::min (inputLength, outputLength));

        result->buildOverview();
        return result;
    }

    const auto cutoff = 0.94 * std::min (1.0, 1.0 / ratio);
    const float* input[2] { source->samples.getReadPointer (0), source->samples.getReadPointer (channels - 1) };
    float* output[2] { result->samples.getWritePointer (0), result->samples.getWritePointer (channels - 1) };

    // The window's and the kernel's phases advance by a fixed angle from tap to tap: both are
    // rotated from the exact values at the first tap instead of evaluated per tap.
    const auto windowStep = Frame::pi / halfWidth;
    const auto kernelStep = Frame::pi * cutoff;
    const auto windowStepCos = std::cos (windowStep), windowStepSin = std::sin (windowStep);
    const auto kernelStepCos = std::cos (kernelStep), kernelStepSin = std::sin (kernelStep);

    double weights[taps];

    for (int64_t n = 0; n < outputLength; ++n)
    {
        if (n % cancelInterval == 0 && isSet (cancel))
            return {};

        const auto p = (double) n * ratio;
        const auto base = (int64_t) std::floor (p);
        const auto firstTap = base - (halfWidth - 1);
        const auto firstD = p - (double) firstTap;     // d falls by 1 from tap to tap

        // cos and sin of pi d / 48 and of pi d fc at the first tap.
        auto wc = std::cos (windowStep * firstD), ws = std::sin (windowStep * firstD);
        auto kc = std::cos (kernelStep * firstD), ks = std::sin (kernelStep * firstD);
        auto weightSum = 0.0;

        for (int k = 0; k < taps; ++k)
        {
            const auto d = firstD - k;
            auto u = 0.0;

            // Only the last candidate can lie 48 samples away, when p is a whole number.
            if (d > -halfWidth)
            {
                const auto window = 0.42 + 0.5 * wc + 0.08 * (2.0 * wc * wc - 1.0);
                const auto x = Frame::pi * d * cutoff;
                const auto kernel = std::abs (x) < 1.0e-12 ? cutoff : cutoff * ks / x;
                u = window * kernel;
            }

            weights[k] = u;
            weightSum += u;

            // Rotate both phases back by one tap: angle(d - 1) = angle(d) - step.
            const auto nextWc = wc * windowStepCos + ws * windowStepSin;
            ws = ws * windowStepCos - wc * windowStepSin;
            wc = nextWc;
            const auto nextKc = kc * kernelStepCos + ks * kernelStepSin;
            ks = ks * kernelStepCos - kc * kernelStepSin;
            kc = nextKc;
        }

        // Taps outside the input count in the weight sum but read zeros.
        const auto from = (int) std::max<int64_t> (0, -firstTap);
        const auto to = (int) std::min<int64_t> (taps, inputLength - firstTap);
        const auto norm = 1.0 / std::max (weightSum, 1.0e-12);

        for (int c = 0; c < channels; ++c)
        {
            const auto* x = input[c];
            auto sum = 0.0;

            for (int k = from; k < to; ++k)
                sum += weights[k] * (double) x[firstTap + k];

            output[c][n] = (float) (sum * norm);
        }
    }

    result->buildOverview();
    return result;
}

} // namespace Chronotone
