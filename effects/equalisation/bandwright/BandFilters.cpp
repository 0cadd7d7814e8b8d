/*
 * Turns a slot's settings into filter sections and computes the response the graph draws from
 * them. Frequencies are limited and pre-warped first, then a section is designed from the result,
 * and cuts chain several sections. bandResponse uses the same cascade design, then adds the
 * dynamic gain and the fades.
 */
#include "BandFilters.h"

#include <algorithm>
#include <cmath>

namespace Bandwright
{

namespace
{
    double guardedFrequency (double fs, double hz) noexcept
    {
        if (! std::isfinite (hz))
            hz = 1000.0;

        // The ceiling keeps the tangent's argument at or below 0.45 pi, clear of the pole at pi /
        // 2. At 48 kHz it is 21600 Hz.
        if (hz > 0.45 * fs)
            return 0.45 * fs;

        return hz < 20.0 ? 20.0 : hz;
    }

    double finiteOr (double value, double fallback) noexcept { return std::isfinite (value) ? value : fallback; }
}

double prewarp (double fs, double frequencyHz) noexcept
{
    return std::tan (Frame::pi * guardedFrequency (fs, frequencyHz) / fs);
}

FilterSection designSvfPrewarped (double g, double q, int shape, double gainDb) noexcept
{
    const auto gain = std::clamp (finiteOr (gainDb, 0.0), -30.0, 30.0);
    // Dividing by 40 makes A the square root of the linear gain: 12 dB gives about 1.995, whose
    // square is 3.98.
    const auto A = std::pow (10.0, gain / 40.0);
    const auto k = 1.0 / std::clamp (finiteOr (q, 1.0), 0.05, 40.0);
    return Frame::stateVariableSection ((Frame::SvfShape) std::clamp (shape, 0, 4), g, k, A);
}

FilterSection designSvf (double fs, double frequencyHz, double q, int shape, double gainDb) noexcept
{
    return designSvfPrewarped (prewarp (fs, frequencyHz), q, shape, gainDb);
}

FilterCascade designCutCascade (double fs, const EqBandSettings& settings) noexcept
{
    FilterCascade cascade;

    if (! isCut (settings.shape))
    {
        cascade.sections[0] = designSvf (fs, settings.frequencyHz, settings.q, settings.shape, settings.gainDb);
        return cascade;
    }

    // Slope index 0 to 4 becomes order 1 to 5. Order 5 needs a one-pole and two pairs, which fills
    // the three sections.
    const auto order = std::clamp (settings.slope + 1, 1, 5);
    const auto highPass = settings.shape == lowCut;
    cascade.count = 0;

    if (order % 2 == 1)
    {
        const auto t = std::tan (Frame::pi * guardedFrequency (fs, settings.frequencyHz) / fs);
        cascade.sections[0] = Frame::onePoleSection (t, highPass);
        cascade.count = 1;
    }

    for (int pair = 0; pair < order / 2; ++pair)
    {
        auto q = Frame::butterworthPairQ (order, pair);

        if (pair == 0)
            q *= std::clamp (finiteOr (settings.q, 1.0), 0.1, 20.0);

        cascade.sections[(size_t) cascade.count++] = designSvf (fs, settings.frequencyHz, q, settings.shape, 0.0);
    }

    return cascade;
}

FilterSection designDetector (double fs, double frequencyHz, double q, int shape) noexcept
{
    if (shape == lowCut || shape == lowShelf)
        return designSvf (fs, frequencyHz, 0.70710678, highCut, 0.0);

    if (shape == highShelf || shape == highCut)
        return designSvf (fs, frequencyHz, 0.70710678, lowCut, 0.0);

    auto section = designSvf (fs, frequencyHz, q, highCut, 0.0);
    section.m0 = 0.0;
    // The band output peaks at Q, so scaling by 1 / Q gives unity at the centre: for Q 4, 4 x 0.25
    // = 1.
    section.m1 = 1.0 / std::clamp (finiteOr (q, 1.0), 0.1, 20.0);
    section.m2 = 0.0;
    return section;
}

std::complex<double> blendDynamicCut (std::complex<double> h, double dynamicGainDb, double dynamicsAmount) noexcept
{
    std::complex<double> k;

    // At -6 dB the cut is half applied and from -12 dB fully. At +6 dB a fully removed region (h =
    // 0) comes out near 2, while the passband (h = 1) stays at 1. At 0 dB the result is flat.
    if (dynamicGainDb <= 0.0)
        k = 1.0 + std::clamp (-dynamicGainDb / 12.0, 0.0, 1.0) * (h - 1.0);
    else
        k = 1.0 + (std::pow (10.0, dynamicGainDb / 20.0) - 1.0) * (1.0 - h);

    return h + dynamicsAmount * (k - h);
}

std::complex<double> bandResponse (const EqBandView& view, double frequencyHz, double fs) noexcept
{
    auto settings = view.settings;
    const auto cut = isCut (settings.shape);

    if (! cut)
        settings.gainDb = std::clamp (settings.gainDb + view.dynamicGainDb, -30.0, 30.0);

    auto h = Frame::cascadeResponse (designCutCascade (fs, settings), Frame::twoPi * frequencyHz / fs);

    if (cut)
        h = blendDynamicCut (h, view.dynamicGainDb, view.dynamicsAmount);

    // Activity 0 gives exactly 1, so a faded-out slot leaves the curve unchanged.
    return 1.0 + view.activity * (h - 1.0);
}

} // namespace Bandwright
