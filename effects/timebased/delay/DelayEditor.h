#pragma once

#include "Parameters.h"

#include "frame/ui/Editor.h"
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
    static constexpr float peakDecayPerTick = 0.89f;
    static constexpr int maxPlannedEchoes = 12;

    static inline const juce::Colour cyan { 0xff00ffff };
    static inline const juce::Colour orange { 0xffffa500 };
    static inline const juce::Colour grey { 0xff808080 };
    static inline const juce::Colour lavender { 0xffbf9afa };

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

    static juce::String levelText (float peak);

    std::array<UI::Number, 11> numbers;
    std::array<UI::Choice, 3> choices;
    UI::Toggle syncToggle, bypassToggle;
    juce::TextButton tapButton { "Tap Tempo" };
    juce::ComboBox presetBox;

    std::array<std::array<float, 4>, historyLength> history {};
    std::array<float, 4> shownPeaks {};
    std::array<juce::Rectangle<int>, 4> groupBounds;
    juce::Rectangle<int> planBounds, historyBounds;
    int historyWrite = 0;
    std::uint32_t seenGeneration = 0;
    double lastTapMs = 0.0;
    juce::String tapStatus;

private:
    void layOutTimeGroup (juce::Rectangle<int> group);
    void layOutColumn (juce::Rectangle<int> group, std::initializer_list<std::pair<juce::Component*, int>> rows);
    void clearHistory();
    void refreshControls();
    void drawEchoPlan (juce::Graphics&, const ParameterSnapshot&) const;
    void drawHistory (juce::Graphics&) const;

    Processor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayEditor)
};

} // namespace Delay
