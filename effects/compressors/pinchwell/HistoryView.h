#pragma once

#include "EditorFeed.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace Pinchwell
{

/** The last two seconds of the engine's history records as three stacked lanes: input and
    output peak envelopes and gain reduction, with clip and over-range marks. */
class HistoryView final : public juce::Component
{
public:
    static constexpr int numEntries = 400; // 5 ms each

    explicit HistoryView (EditorFeed& feed);

    /** Brings the entries up to date from the feed, starting afresh on a new generation;
        repaints only when something changed. */
    void pull();

    void paint (juce::Graphics& g) override;

    /** An entry counted from the oldest (0) to the newest (399). */
    const EditorFeed::HistoryRecord& entry (int age) const noexcept
    {
        return entries[(size_t) ((writePosition + age) % numEntries)];
    }

private:
    EditorFeed& feed;
    std::array<EditorFeed::HistoryRecord, numEntries> entries {};
    int writePosition = 0;
    std::uint32_t lastGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HistoryView)
};

} // namespace Pinchwell
