#pragma once

#include "LoudnessHistoryView.h"
#include "LoudnessTiles.h"
#include "TonalSpectrumView.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Vectorscope.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>

namespace Gaugeview
{

class Processor;

/** Gaugeview's editor: the reference selectors, six meter tiles, the spectrum with its tonal
    reference, the loudness history with the dynamics target, the vectorscope, three control
    cards and the monitor status line. */
class MeterEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 800;

    explicit MeterEditor (Processor& processor);
    ~MeterEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Writes the five monitoring values of preset id (1..5) as separate host gestures. */
    void applyMonitorPreset (int id);
    /** Brings both reference selectors, the target label and the tooltips in line with the processor. */
    void syncReferenceSelectors();

    juce::Rectangle<int> tileBounds (int k) const { return tiles.tileBounds (k); }
    juce::Rectangle<int> cardBounds (int k) const noexcept { return cards[(size_t) k].getBounds(); }
    /** The vectorscope's panel. */
    juce::Rectangle<int> vectorBounds() const noexcept { return vectorArea; }
    juce::Rectangle<int> historyBounds() const noexcept { return history.getPlotBounds(); }
    juce::Rectangle<int> spectrumBounds() const noexcept { return spectrum.getPlotBounds(); }

    const LoudnessTiles& tileRow() const noexcept { return tiles; }
    const TonalSpectrumView& spectrumView() const noexcept { return spectrum; }
    const LoudnessHistoryView& historyView() const noexcept { return history; }
    const UI::Vectorscope& vectorscopeView() const noexcept { return vectorscope; }

    UI::Choice monitorChoice;
    UI::Choice measurementChoice;
    UI::Number listenLowNumber;
    UI::Number listenHighNumber;
    UI::Number referenceNumber;
    UI::Toggle dimToggle;
    UI::Toggle muteToggle;
    UI::Toggle peakHoldToggle;
    UI::Toggle bypassToggle;
    juce::TextButton startButton { "Start / Continue" };
    juce::TextButton pauseButton { "Pause" };
    juce::TextButton resetLoudnessButton { "Reset loudness" };
    juce::TextButton resetPeaksButton { "Reset peaks" };
    UI::PresetBox presetBox;
    juce::ComboBox tonalBox;
    juce::ComboBox dynamicsBox;
    juce::Label targetLabel;

private:
    void clearAnalysis();
    /** Hands the latest readings and settings to the views. */
    void showReadings();

    Processor& processor;
    LoudnessTiles tiles;
    TonalSpectrumView spectrum;
    LoudnessHistoryView history;
    UI::Vectorscope vectorscope;
    std::array<UI::Card, 3> cards;
    juce::Rectangle<int> vectorArea;
    float textHeight = 14.0f; // of the history, vectorscope and status texts: 12 while the spectrum shows its reference
    int shownSpectrumReference = -1;
    int shownTargetProfile = -1;
    std::uint32_t lastGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterEditor)
};

} // namespace Gaugeview
