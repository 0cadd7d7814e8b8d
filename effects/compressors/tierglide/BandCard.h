#pragma once

#include "Processor.h"

#include "frame/ui/CompressorPalette.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Tierglide
{

/** The band colours: low coral, low mid amber, high mid green, high cyan. */
inline const std::array<juce::Colour, numBands> bandColours { UI::CompressorPalette::coral, UI::CompressorPalette::amber,
                                                             UI::CompressorPalette::green, UI::CompressorPalette::cyan };

/** A frequency as the editor shows it: "120 Hz", "123.45 Hz", "1.00 kHz", "12.0 kHz". */
juce::String formatFrequency (float hz);

/** The controls of one band: mode, bypass and solo, the slider rows (Window only in
    Stabilize), its frequency range and its current automatic gain as a centred meter and text. */
class BandCard final : public juce::Component
{
public:
    BandCard (Processor& processor, int band);
    ~BandCard() override;

    /** Follows the mode, the range and the gain; called by the editor's timer. */
    void update();

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The gain line: "Auto -2.3 dB    |    Makeup +1.0 dB". */
    static juce::String gainText (float gainDb, float makeupDb);

    /** The frequency range: "DC - 120 Hz" for the low band, "6.00 kHz - 24.0 kHz" for the high band at 48 kHz. */
    static juce::String rangeText (int band, const std::array<float, 3>& crossovers, double sampleRate);

    Processor& processor;
    const int band;

    juce::ComboBox modeBox;
    juce::ToggleButton bypassButton { "Bypass" }, soloButton { "Solo" };
    juce::Label rangeLabel, gainLabel;

    /** Indexed like the band's ten parameters; rows 1 (threshold) to 7 (makeup) are used. */
    std::array<std::unique_ptr<juce::Slider>, rowsPerBand> sliders;
    std::array<std::unique_ptr<juce::Label>, rowsPerBand> rowLabels;

    juce::Slider& slider (int row) { return *sliders[(size_t) row]; }
    juce::Label& rowLabel (int row) { return *rowLabels[(size_t) row]; }

private:
    float value (int row) const;
    bool isStabilize() const { return value (modeRow) > 1.5f; }

    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, rowsPerBand> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment, soloAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandCard)
};

} // namespace Tierglide
