#pragma once

#include "chronotone/engine/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Chronotone
{

/** The strip above the timeline that shows every item of the target track side by side on the
    host timeline, with a sketch of its source, its name and its note count; a click selects an
    item. It draws only from the last View it was given. */
class TrackOverview final : public juce::Component
{
public:
    TrackOverview() = default;

    /** Takes the snapshot, spans the shown range over all its track items and repaints. */
    void setView (std::shared_ptr<const View> snapshot);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    double getVisibleStart() const noexcept { return visibleStart; }
    double getVisibleEnd() const noexcept { return visibleEnd; }

    /** The region identifier of the item under a point, or 0 when none is there. */
    uint64_t itemAt (juce::Point<float> position) const noexcept;

    /** An item's box label: its name and its note count, or "Analyzing" while it is busy. */
    static juce::String itemLabel (const TrackItemView& itemView);

    /** Called with the clicked item's region identifier. */
    std::function<void (uint64_t)> onItemSelected;

    static inline const juce::String title { "Whole track / all items / click an item to edit" };

private:
    std::shared_ptr<const View> view;
    double visibleStart = 0.0;
    double visibleEnd = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackOverview)
};

} // namespace Chronotone
