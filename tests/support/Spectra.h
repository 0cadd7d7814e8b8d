#pragma once

#include "frame/dsp/Fft.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TestSignals
{

/** The average power of a signal per FFT bin over [from, from + count): Hann-windowed frames of
    2^order points, half overlapped. */
inline std::vector<double> averageSpectrum (const std::vector<float>& x, size_t from, size_t count, int order)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const Frame::Fft fft (order);
    const auto n = (size_t) fft.getSize();
    std::vector<double> power (n / 2 + 1, 0.0);
    std::vector<float> re (n), im (n);
    int frames = 0;

    for (size_t start = from; start + n <= from + count && start + n <= x.size(); start += n / 2, ++frames)
    {
        for (size_t i = 0; i < n; ++i)
        {
            re[i] = x[start + i] * (float) (0.5 - 0.5 * std::cos (twoPi * (double) i / (double) n));
            im[i] = 0.0f;
        }
        fft.forward (re.data(), im.data());
        for (size_t k = 0; k <= n / 2; ++k)
            power[k] += (double) re[k] * re[k] + (double) im[k] * im[k];
    }

    for (auto& p : power)
        p /= std::max (frames, 1);
    return power;
}

} // namespace TestSignals
