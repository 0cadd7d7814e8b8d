#pragma once

#include "Parameters.h"

#include "frame/ui/Card.h"
#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Delay
{

class Processor;

/** The Delay's editor: four control groups, presets, tap tempo, the echo plan, a four-second
    level history and two status lines. */
class DelayEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1100;
    static constexpr int minHeight = 800;
    static constexpr int historyLength = 800;
    static constexpr int maxPlannedEchoes = 12;

    explicit DelayEditor (Processor& processor);
    ~DelayEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Handles a tap at the given time on the millisecond counter. */
    void tap (double nowMs);

    /** One echo of the plan: when it sounds, on which side (0 left, 1 right) and how loud. */
    struct Echo
    {
        double seconds;
        int side;
        float amplitude;
    };

    /** The echoes of the sequence starting on side first within the window, at most 12. */
    static std::vector<Echo> echoPlan (int first, double leftSeconds, double rightSeconds, bool pingPong,
                                       float feedback, double windowSeconds);

    /** The echo plan's window in seconds for the two actual times. */
    static double planWindowSeconds (double leftMs, double rightMs) noexcept;

    /** A status line's text and whether it warns (drawn in orange). */
    struct StatusLine
    {
        juce::String text;
        bool warning = false;
    };

    StatusLine timeStatus() const;
    StatusLine levelStatus() const;

    /** What the preset box shows for the stored preset and the current values. */
    juce::String presetText() const;

    juce::Rectangle<int> groupBounds (int group) const noexcept { return groups[(size_t) group].getBounds(); }
    juce::Rectangle<int> historyBounds() const noexcept { return history.getPlotBounds(); }
    /** The meter records: return peak, ducking dB, input peak, 0; 200 per second. */
    const UI::LevelHistory& historyView() const noexcept { return history; }

    std::array<UI::Number, 11> numbers;
    std::array<UI::Choice, 3> choices;
    UI::Toggle syncToggle, bypassToggle;
    juce::TextButton tapButton { "Tap Tempo" };
    UI::PresetBox presetBox;

    UI::PeakHold shownPeaks; // input 1, input 2, output 1, output 2
    juce::Rectangle<int> planBounds;
    std::uint32_t seenGeneration = 0;
    double lastTapMs = 0.0;
    juce::String tapStatus;

private:
    void layOutTimeGroup (juce::Rectangle<int> group);
    void layOutColumn (const UI::Card& group, std::initializer_list<std::pair<juce::Component*, int>> rows);
    void clearHistory();
    void refreshControls();
    void drawEchoPlan (juce::Graphics&, const ParameterSnapshot&) const;

    Processor& processor;
    std::array<UI::Card, 4> groups;
    UI::LevelHistory history { historyLength, 4 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayEditor)
};

} // namespace Delay
