#pragma once

#include "LimiterHistory.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/ReadingTile.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>

namespace Ceilmark
{

class Processor;

/** The latency-aligned driven input against the normal output, one bar per history record,
    on a linear scale that grows with louder material and never shows less than -1 .. 1, with
    the current ceiling. */
class WaveformView final : public UI::LevelHistory
{
public:
    explicit WaveformView (int length);

    /** Sets the scale to the largest magnitude of the held records (at least 1). */
    void fitScale();
    /** The ceiling in dBTP drawn as two lines. */
    void setCeiling (float ceilingDb);

protected:
    void paintOverlay (juce::Graphics&, juce::Rectangle<float> plot) override;

private:
    float scale = 0.0f;
    float ceiling = 0.0f;
};

/** Ceilmark's editor: loudness and gain-reduction cards, the aligned driven input against the
    output with the ceiling, a gain-reduction history and bar, three control panels and a status line. */
class LimiterEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 800;
    static constexpr int historyLength = 512;

    explicit LimiterEditor (Processor& processor);
    ~LimiterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Sets the sound parameters of the selected preset, one gesture each; no selection does nothing. */

    /** "--" for NaN, "-inf" for infinities, else one decimal. */
    static juce::String decibelText (float value) { return UI::readingText (value, 1); }

    /** The status line for a parameter snapshot's delta and bypass values. */
    static juce::String statusText (float delta, float bypass);

    /** The text of meter card index as it reads now. */
    juce::String cardValueText (int index) const;

    juce::Rectangle<int> cardBounds (int card) const noexcept { return cards[(size_t) card].getBounds(); }
    juce::Rectangle<int> panelBounds (int panel) const noexcept { return panels[(size_t) panel].getBounds(); }
    /** History records held (0 .. 512). */
    int historyCount() const noexcept { return waveform.count(); }

    UI::Number driveNumber, ceilingNumber, lookaheadNumber, releaseNumber;
    UI::Toggle adaptiveToggle, deltaToggle, bypassToggle;
    juce::TextButton resetButton;
    UI::PresetBox presetBox;

private:
    void clearHistory();
    void showReadings();
    void paintBar (juce::Graphics&) const;
    void paintLatency (juce::Graphics&) const;

    Processor& processor;
    std::array<UI::ReadingTile, 6> cards;
    std::array<UI::Card, 3> panels;
    WaveformView waveform { historyLength };
    UI::LevelHistory reductionHistory { historyLength, 1 }; // minus the largest gain reduction of each record
    juce::Rectangle<int> meterBounds;
    std::uint32_t lastGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterEditor)
};

} // namespace Ceilmark
