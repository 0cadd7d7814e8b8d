#pragma once

#include "frame/ui/SpectrumView.h"

#include <optional>
#include <vector>

namespace Gaugeview
{

/** The spectrum of the unaltered Main input (left and right averaged), 20 Hz .. 20 kHz and
    -90 .. +6 dB, with the selected tonal reference drawn over it: its slope placed on the
    measured 500 Hz .. 2 kHz level, a +/-3 dB guide for genre references and the mean deviation.
    A genre reference reads the 3-second average in third-octave bands; otherwise the live
    spectrum is read bin by bin. */
class TonalSpectrumView final : public UI::SpectrumView
{
public:
    static constexpr double averageSeconds = 3.0;

    TonalSpectrumView();

    /** The tonal reference selection (0 = off); changes how the measured curve reads. */
    void setReference (int selection);

    /** True when the reference is drawn now: one is selected and the 500 Hz .. 2 kHz band has signal. */
    bool showsOverlay() const { return referenceOffset().has_value(); }

protected:
    void paintOverlay (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    /** The mean of measured minus reference level over the 500 Hz .. 2 kHz points with signal. */
    std::optional<double> referenceOffset() const;

    int selection = 0;
    juce::Path reference, band, dashed;
    std::vector<juce::Point<float>> lowerEdge;
};

} // namespace Gaugeview
