#pragma once

#include "LimiterHistory.h"

#include "frame/ui/Editor.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>

namespace Ceilmark
{

class Processor;

/** Ceilmark's editor: loudness and gain-reduction cards, the aligned driven input against the
    output with the ceiling, a gain-reduction history and bar, three control panels and a status line. */
class LimiterEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 800;
    static constexpr int historyLength = 512;
    static inline const juce::Colour coral { 0xffff9a88 };
    static inline const juce::Colour amber { 0xffe6bc77 };
    static inline const juce::Colour grey { 0xff808080 };

    explicit LimiterEditor (Processor& processor);
    ~LimiterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Sets the sound parameters of preset id (1 .. 3) one gesture each; 0 does nothing. */
    void applyLimiterPreset();

    /** "--" for NaN, "-inf" for infinities, else one decimal. */
    static juce::String decibelText (float value);

    /** The status line for a parameter snapshot's delta and bypass values. */
    static juce::String statusText (float delta, float bypass);

    /** The text of meter card index as it would be painted now. */
    juce::String cardValueText (int index) const;

    UI::Number driveNumber, ceilingNumber, lookaheadNumber, releaseNumber;
    UI::Toggle adaptiveToggle, deltaToggle, bypassToggle;
    juce::TextButton resetButton;
    juce::ComboBox presetBox;

    std::array<LimiterHistoryRecord, historyLength> history {};
    int historyWriteIndex = 0, historyCount = 0;
    std::uint32_t lastGeneration = 0;

    std::array<juce::Rectangle<int>, 6> cardBounds;
    std::array<juce::Rectangle<int>, 3> panelBounds;
    juce::Rectangle<int> waveformBounds, historyBounds, meterBounds;

private:
    void clearHistory();
    void paintCards (juce::Graphics&) const;
    void paintWaveform (juce::Graphics&) const;
    void paintHistory (juce::Graphics&) const;
    void paintBar (juce::Graphics&) const;
    void paintLatency (juce::Graphics&) const;
    const LimiterHistoryRecord& heldRecord (int i) const;

    Processor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterEditor)
};

} // namespace Ceilmark
