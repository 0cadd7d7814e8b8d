#pragma once

#include "frame/ui/LevelHistory.h"

namespace Gaugeview
{

/** The last 30 s of momentary, short-term and integrated loudness (100 ms points) on -60 .. 0
    LUFS, over the dynamics target: a band between a genre's limits or a line at the reference. */
class LoudnessHistoryView final : public UI::LevelHistory
{
public:
    static constexpr int numPoints = 300;

    LoudnessHistoryView();

    /** The target's lower and upper loudness; equal values draw a single line. */
    void setTarget (float low, float high);
    /** The height of every text of the view (smaller while the spectrum shows its reference). */
    void setFontHeight (float height);

protected:
    void paintBehind (juce::Graphics&, juce::Rectangle<float> plot) override;
    void paintOtherGrid (juce::Graphics&, juce::Rectangle<float> plot) override;
    juce::BorderSize<int> extraReach() const override { return { 0, 0, 37, 0 }; }

private:
    float targetLow = 0.0f, targetHigh = 0.0f;
    float fontHeight = 0.0f;
};

} // namespace Gaugeview
