/*
 * Measures a spectrum and lays a tonal reference over it. The constructor fixes the panel, axes
 * and grids, and setReference chooses how the measured curve is read. At each paint, paintOverlay
 * asks referenceOffset how far the measured level lies from the reference, shifts the reference by
 * that amount, and builds its line, its guide band and the mean deviation in one pass along the
 * frequency axis. Without an offset nothing is drawn over the spectrum.
 */
#include "TonalSpectrumView.h"
#include "ReferenceProfiles.h"

#include "frame/NumberText.h"

#include <cmath>

namespace Gaugeview
{

namespace
{
    constexpr int measuredPoints = 241;
    constexpr int referencePoints = 121;
    constexpr float guideDb = 3.0f;
}

TonalSpectrumView::TonalSpectrumView()
    : UI::SpectrumView ({ .order = 11, .curveChannels = { 2 }, .averageSeconds = averageSeconds })
{
    using Snap = UI::GridLabels::Snap;

    setPanel ({ 18, 18, 18, 18 });
    setTexts ({ { .text = "Unaltered Main spectrum / dBFS per bin", .offset = -19, .height = 20, .ellipsis = true } });
    setValueAxis ({ -90.0f, 6.0f });
    setValueGrid ({ .values = { -90, -60, -30, 0 }, .labelSnap = Snap::down });
    setFrequencyAxis ({ 20.0, 20000.0 });
    setFrequencyGrid ({ .values = { 20, 100, 1000, 10000 }, .box = { -18, 2, 40, 18 }, .justification = juce::Justification::centred,
                        .lineColour = juce::Colours::transparentBlack, .lineSnap = Snap::down, .labelSnap = Snap::down });
    setCurve (0, { UI::paletteAccent, 1.5f });
    setReference (0);
}

void TonalSpectrumView::setReference (int newSelection)
{
    selection = newSelection;
    const auto genre = isGenreSelection (selection);
    setReading ({ .average = genre, .points = measuredPoints, .thirdOctave = genre });
}

std::optional<double> TonalSpectrumView::referenceOffset() const
{
    // Zero or a negative selection means no reference, and the empty result stops the overlay.
    if (selection <= 0)
        return {};

    const auto rate = getSampleRate();
    double sum = 0.0;
    int count = 0;

    // Thirteen points evenly spaced in pitch: l = 0 gives 500 Hz, l = 6 gives 1000 Hz and l = 12
    // gives 2000 Hz.
    for (int l = 0; l <= 12; ++l)
    {
        const auto hz = 500.0 * std::pow (4.0, l / 12.0);

        // Skips points close to or above half the sample rate. A rate of 0 skips them all, so the
        // result is empty.
        if (hz >= 0.45 * rate)
            continue;

        // The floor equals -100 dB and keeps zero power away from the logarithm.
        if (const auto power = powerAt (0, hz); power > 1.0e-10f)
        {
            sum += 10.0 * std::log10 ((double) power) - tonalLevel (selection, hz);
            ++count;
        }
    }

    return count > 0 ? std::optional<double> (sum / count) : std::nullopt;
}

void TonalSpectrumView::paintOverlay (juce::Graphics& g, juce::Rectangle<float> plot)
{
    const auto offset = referenceOffset();

    if (! offset)
        return;

    const auto rate = getSampleRate();
    const auto genre = isGenreSelection (selection);
    const auto [displayLow, displayHigh] = tonalDisplayRange (selection);
    const auto upper = std::min (0.45 * rate, displayHigh);
    const auto& axis = valueAxis();
    const auto yOf = [&] (double dB) { return axis.yOf ((float) dB, plot); };

    reference.clear();
    band.clear();
    lowerEdge.clear();
    double deviation = 0.0;
    int deviationCount = 0;

    for (int k = 0; k < referencePoints; ++k)
    {
        const auto hz = frequencyAxis().frequencyAt ((double) k / (referencePoints - 1));

        if (hz < displayLow || hz > upper)
            continue;

        const auto level = tonalLevel (selection, hz) + *offset;
        const auto x = frequencyAxis().xOf (hz, plot);

        // An empty edge list marks the first point in range, which must open both paths, so the
        // push below has to come after this test.
        if (lowerEdge.empty())
        {
            reference.startNewSubPath (x, yOf (level));
            band.startNewSubPath (x, yOf (level + guideDb));
        }
        else
        {
            reference.lineTo (x, yOf (level));
            band.lineTo (x, yOf (level + guideDb));
        }

        lowerEdge.push_back ({ x, yOf (level - guideDb) });

        // Leaves the spectrum's extremes out of the mean. With a 2048-point FFT, two bins are 46.9
        // Hz at 48 kHz, so 100 Hz is the lower limit; at 192 kHz they are 187.5 Hz and take over.
        if (hz >= std::max (100.0, 2.0 * rate / analyser().fftSize()) && hz <= std::min (12500.0, upper))
        {
            deviation += std::abs (levelAt (0, hz) - level);
            ++deviationCount;
        }
    }

    // Walking the lower edge backwards from the right end makes the band one closed outline that
    // does not cross itself.
    for (auto it = lowerEdge.rbegin(); it != lowerEdge.rend(); ++it)
        band.lineTo (*it);

    band.closeSubPath();

    if (genre)
    {
        g.setColour (UI::colourAmber.withAlpha (0.12f));
        g.fillPath (band);
    }

    const float dashes[] { 5.0f, 4.0f };
    dashed.clear();
    // The dashed stroke comes out as an outline, so it is filled rather than stroked.
    juce::PathStrokeType (1.3f).createDashedStroke (dashed, reference, dashes, 2);
    g.setColour (UI::colourAmber);
    g.fillPath (dashed);

    // The divisor of at least 1 makes the mean read 0 when no point was counted.
    const auto mean = deviation / std::max (deviationCount, 1);
    const auto textArea = plot.toNearestInt().withHeight (20);
    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (12.0f));
    g.drawText (genre ? "3 s average / amber guide +/-3 dB" : "Live spectrum / tonal slope", textArea, juce::Justification::centredLeft, true);
    g.drawText ("Mean |delta| " + Frame::numberText (mean, 1) + " dB", textArea, juce::Justification::centredRight, true);
}

} // namespace Gaugeview
