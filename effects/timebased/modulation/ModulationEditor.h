#pragma once

#include "Parameters.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>
#include <span>

namespace Modulation
{

class Processor;

/** The Modulation's editor: a status line, four algorithm buttons, a two-second history of the
    LFO, one LFO cycle of the selected algorithm's target, a two-second history of the output
    peaks, four cards of controls (centers and feedbacks only for their algorithm) and the
    preset box, marked " *" once the parameters move away from the loaded preset. */
class ModulationEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1080;
    static constexpr int minHeight = 760;
    static constexpr int historyLength = 400;
    static constexpr int entriesPerSecond = 200;

    explicit ModulationEditor (Processor& processor);
    ~ModulationEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Shows the selected algorithm's controls, enables rate or division by "sync" and marks
        the selected algorithm's button. */
    void updateControlStates();

    /** The status line: the clock's state word, the LFO rate and "Zero latency". */
    juce::String statusText() const;

    /** One LFO cycle of the selected algorithm's target (ms, log2 Hz or gain) at 201 phases per
        channel, its axis range and its caption. */
    struct Sweep
    {
        juce::String title;
        std::array<std::array<float, 201>, 2> values {};
        float low = 0.0f, high = 1.0f;
        juce::String caption;
    };

    Sweep targetSweep() const;

    /** The notes on the first and last cards for an algorithm. */
    static juce::String algorithmNote (int algorithm);
    static juce::String mixNote (int algorithm);

    juce::Rectangle<int> cardBounds (int card) const noexcept { return cards[(size_t) card].getBounds(); }
    const UI::LevelHistory& lfoView() const noexcept { return lfoHistory; }
    const UI::LevelHistory& peakView() const noexcept { return peakHistory; }

    UI::Number rate, depth, stereo, chorusCenter, flangerCenter, phaserCenter, flangerFeedback, phaserFeedback, mix, output;
    UI::Choice division, wave;
    UI::Toggle sync, bypass;
    UI::PresetBox presetBox;
    std::array<juce::TextButton, 4> algorithmButtons;

    std::array<float, 2> pendingLfo {};
    float pendingPeak = 0.0f;
    int decimationCounter = 0;
    std::uint32_t generationSeen = 0;
    juce::Rectangle<int> lfoArea, sweepArea, peakArea;

private:
    void clearHistory();
    void drawTargetSweep (juce::Graphics&) const;
    void drawCardNotes (juce::Graphics&, int algorithm) const;

    Processor& processor;
    std::array<UI::Card, 4> cards;
    UI::LevelHistory lfoHistory { historyLength, 2 };
    UI::LevelHistory peakHistory { historyLength, 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulationEditor)
};

} // namespace Modulation
