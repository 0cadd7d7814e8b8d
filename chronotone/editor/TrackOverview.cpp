/*
 * Shows the items of a track as labelled boxes with small waveforms and reports which one is
 * clicked. setView stores a snapshot and fits the visible range to its items; paint and itemAt
 * both use that range with the same 8 pixel side margins, so a click finds the item drawn there.
 * mouseDown passes the key of that item to the onItemSelected callback and leaves the selection
 * itself to the next snapshot.
 */
#include "TrackOverview.h"
#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

void TrackOverview::setView (std::shared_ptr<const View> snapshot)
{
    view = std::move (snapshot);
    visibleStart = 0.0;
    visibleEnd = 1.0;

    // Takes the earliest start and the latest end: items at 2 to 5 s and 4 to 9 s give 2 to 9.
    // Seeding the end with 0.1 s past the first start keeps the range from being empty when
    // durations are zero. Without items it stays 0 to 1.
    if (view != nullptr && ! view->trackItems.empty())
    {
        auto first = view->trackItems.front().item.playbackStart;
        auto last = first + 0.1;

        for (const auto& itemView : view->trackItems)
        {
            first = std::min (first, itemView.item.playbackStart);
            last = std::max (last, itemView.item.playbackStart + itemView.item.playbackDuration);
        }

        visibleStart = first;
        visibleEnd = last;
    }

    repaint();
}

void TrackOverview::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.fillAll (palettePanel);
    g.setFont (juce::FontOptions (12.0f));
    g.setColour (paletteText);
    g.drawText (title, juce::Rectangle<float> (8.0f, 0.0f, width - 16.0f, 19.0f), juce::Justification::centredLeft, true);

    if (view == nullptr || view->trackItems.empty())
        return;

    const auto range = visibleEnd - visibleStart;
    const auto span = range > 0.001 ? range : 0.001;
    const auto plotWidth = (double) width - 16.0;
    const auto boxHeight = height - 24.0f;
    const auto centre = boxHeight / 2.0f + 21.0f;
    // Maps playback time to x. With a width of 416 and a range of 0 to 10 s, the plot is 400 wide
    // and 5 s lands at 208.
    const auto xOf = [&] (double time) { return (float) ((time - visibleStart) / span * plotWidth + 8.0); };

    for (const auto& itemView : view->trackItems)
    {
        const auto& item = itemView.item;
        const auto start = item.playbackStart;
        const auto duration = item.playbackDuration;
        const auto x = xOf (start);
        // An item too short to see still gets a box 2 pixels wide.
        const auto boxWidth = std::max (xOf (start + duration) - x, 2.0f);
        const auto box = juce::Rectangle<float> (x, 21.0f, boxWidth, boxHeight);
        const auto selected = item.region == view->selectedItem.region;

        g.setColour (selected ? juce::Colour (0xff304c48) : juce::Colour (0xff252d35));
        g.fillRect (box);

        const auto* source = itemView.source.get();

        if (source != nullptr && source->overview.size() > 0 && source->sampleRate > 0.0 && source->frameCount() > 0)
        {
            const auto& minima = source->overview.minimum[0];
            const auto& maxima = source->overview.maximum[0];
            const auto points = (int) minima.size();
            const auto sourceLength = (double) source->frameCount() / source->sampleRate;
            // Source seconds per playback second. An item that plays 2 s of material in 4 s has
            // 0.5, so 3 s into the box is 1.5 s past modificationStart.
            const auto stretch = item.modificationDuration / std::max (item.playbackDuration, 1e-9);

            g.setColour (selected ? paletteAccent : juce::Colour (0xff829ba4));

            for (auto i = (int) x; i < (int) (x + boxWidth); ++i)
            {
                // Reverses xOf for column i to get a playback time, then moves it into the source
                // through the start and stretch of the item.
                const auto t = (((double) i - 8.0) / std::max (plotWidth, 1.0) * (visibleEnd - visibleStart) + visibleStart - start) * stretch
                             + item.modificationStart;
                const auto position = t / sourceLength * points;
                // Limits the position before the cast so that the int cannot overflow, and sends
                // negative and NaN values to the first point. The clamp then brings position ==
                // points back to the last one.
                const auto index = std::clamp (position > 0.0 ? (int) std::min (position, (double) points) : 0, 0, points - 1);
                // Only the first channel is drawn. The extra half pixel keeps silent columns
                // visible.
                g.drawVerticalLine (i, centre - boxHeight * maxima[(size_t) index] * 0.32f,
                                    centre - boxHeight * minima[(size_t) index] * 0.32f + 0.5f);
            }
        }

        const auto outline = selected ? paletteAccent : paletteText;
        // This colour stays in force for the label as well as the outline.
        g.setColour (outline);
        g.drawRect (box, selected ? 2.0f : 1.0f);

        g.drawText (itemLabel (itemView), juce::Rectangle<float> (x + 5.0f, 22.0f, std::max (boxWidth - 10.0f, 0.0f), std::min (std::max (boxHeight - 2.0f, 0.0f), 18.0f)),
                    juce::Justification::centredLeft, true);
    }
}

// While the item is busy its note count is replaced by the progress text, giving for example
// "Verse / 12 notes" once it is done.
juce::String TrackOverview::itemLabel (const TrackItemView& itemView)
{
    return itemView.item.regionName + " / " + (itemView.busy ? juce::String ("Analyzing") : juce::String (itemView.noteCount) + " notes");
}

// Returns the key of the item under the position, or 0 for none, including the title strip at the
// top.
uint64_t TrackOverview::itemAt (juce::Point<float> position) const noexcept
{
    if (view == nullptr || position.y <= 20.0f)
        return 0;

    const auto t = ((double) position.x - 8.0) / std::max ((double) getWidth() - 16.0, 1.0) * (visibleEnd - visibleStart) + visibleStart;

    // Searches backwards because paint draws later items over earlier ones, so the topmost of two
    // overlapping items wins. The end time is exclusive, which gives the border between two
    // adjoining items to the later one.
    for (auto it = view->trackItems.rbegin(); it != view->trackItems.rend(); ++it)
        if (it->item.playbackStart <= t && t < it->item.playbackStart + it->item.playbackDuration)
            return it->item.regionKey();

    return 0;
}

void TrackOverview::mouseDown (const juce::MouseEvent& event)
{
    // A key of 0 means nothing was hit, and the callback may be unset, so both are tested before
    // the call.
    if (const auto region = itemAt (event.position); region != 0 && onItemSelected)
        onItemSelected (region);
}

} // namespace Chronotone
