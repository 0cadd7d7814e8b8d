#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace Overtonic
{

class OvertonicProcessor;

/** A band's description and colour; the same colours mark the bands in the graph. */
struct BandStyle
{
    const char* description;
    juce::uint32 colour;
};

inline constexpr std::array<BandStyle, (size_t) numBands> bandStyles { {
    { "Suboctave", 0xfff36b70 },        { "Sub5th", 0xfff5a347 },          { "Fundamental", 0xfff3d65a },
    { "Second harmonic", 0xffa1df50 },  { "Third harmonic", 0xff53d6a1 },  { "Fourth harmonic", 0xff4dd5df },
    { "Fifth harmonic", 0xff61a8f4 },   { "Sixth harmonic", 0xff9692ed },  { "Seventh harmonic", 0xffbe79ec },
    { "Eighth harmonic", 0xffe762d8 },
} };

inline juce::Colour bandColour (int band) { return juce::Colour (bandStyles[(size_t) band].colour); }

/** The numeric editor of one band: its name and switches (bypass, solo, dynamics), its current
    frequency and state, six value sliders and the gain-reduction read-out, in the band's colour
    and outlined more strongly while its band is selected. Refreshed by the editor's timer. */
class BandCard final : public juce::Component
{
public:
    /** A value row: the band parameter it edits, its caption, long name and decimals shown. */
    struct ValueRow
    {
        BandRow row;
        const char* caption;
        const char* longName;
        int decimals;
    };

    static constexpr std::array<ValueRow, 6> valueRows { {
        { BandRow::gain, "Gain dB", "Gain (dB)", 1 },
        { BandRow::q, "Q", "Q factor", 2 },
        { BandRow::threshold, "Thresh", "Threshold (dBFS)", 1 },
        { BandRow::ratio, "Ratio", "Compression ratio (x:1)", 2 },
        { BandRow::attack, "Atk ms", "Attack (ms)", 1 },
        { BandRow::release, "Rel ms", "Release (ms)", 1 },
    } };

    /** The first value row that belongs to the dynamics. */
    static constexpr size_t firstDynamicsRow = 2;

    static inline const juce::Colour inactiveText { 0xff808080 };

    BandCard (OvertonicProcessor& processorToUse, int bandToUse);
    ~BandCard() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    /** Brings the frequency, state texts and the dynamics rows in step with the engine. */
    void refresh();

    OvertonicProcessor& processor;
    const int bandIndex;
    const juce::Colour colour;

    juce::Label nameLabel, frequencyLabel, reductionLabel;
    juce::ToggleButton bypassButton { "B" }, soloButton { "S" }, dynamicsButton { "Dynamics" };
    std::array<juce::Slider, 6> valueSliders;
    std::array<juce::Label, 6> valueCaptions;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::array<std::unique_ptr<SliderAttachment>, 6> sliderAttachments;
    std::unique_ptr<ButtonAttachment> bypassAttachment, soloAttachment, dynamicsAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandCard)
};

} // namespace Overtonic
