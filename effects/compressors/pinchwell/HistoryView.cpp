/*
 * Copies history records from the feed into a ring and draws the ring as three lanes that share
 * one time axis. pull() is the part that writes the ring; paint() reads it through entry(), which
 * counts from writePosition, the slot to be overwritten next and so the oldest. Nothing new shows
 * until pull() is called, because paint() never reads the feed.
 */
#include "HistoryView.h"

#include "frame/ui/CompressorPalette.h"
#include "frame/ui/Polyline.h"

#include <algorithm>

namespace Pinchwell
{

namespace Palette = UI::CompressorPalette;

HistoryView::HistoryView (EditorFeed& feedToUse)
    : feed (feedToUse)
{
}

void HistoryView::pull()
{
    auto changed = false;

    // A new generation makes the stored records stale, so the ring is emptied and what is still
    // queued is thrown away. The changed flag forces a repaint even when no record follows, which
    // wipes the old traces.
    if (const auto generation = feed.generation.load(); generation != lastGeneration)
    {
        lastGeneration = generation;
        entries = {};
        writePosition = 0;
        feed.history.drain ([] (const EditorFeed::HistoryRecord&) {});
        changed = true;
    }

    const auto arrived = feed.history.drain ([this] (const EditorFeed::HistoryRecord& record) {
        entries[(size_t) writePosition] = record;
        // After this step writePosition names the oldest slot. Having written slots 0 to 2 it is
        // 3, so entry (0) is slot 3 and entry (399) is slot 2, the newest.
        writePosition = (writePosition + 1) % numEntries;
    });

    if (arrived > 0 || changed)
        repaint();
}

void HistoryView::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();
    g.fillAll (Palette::panel);

    constexpr float x0 = 68.0f;
    auto plotWidth = std::max (width - 136, 0);
    plotWidth -= std::min (plotWidth, 12);
    const auto pw = (float) plotWidth;
    // The divisor 2.8 is two full lanes plus one of 0.8. A height of 368 gives (316 - 36) / 2.8 =
    // 100, so the lanes start at 26, 138 and 250.
    const auto laneHeight = ((float) std::max (height - 52, 0) - 36.0f) / 2.8f;

    static const char* const titles[] { "INPUT", "OUTPUT", "GAIN REDUCTION" };
    const juce::Colour traces[] { Palette::grey, Palette::green, Palette::amber };

    g.setFont (juce::FontOptions (12.0f));

    for (int lane = 0; lane < 3; ++lane)
    {
        const auto top = 26.0f + (float) lane * (laneHeight + 12.0f);
        const auto laneH = lane == 2 ? 0.8f * laneHeight : laneHeight;

        g.setColour (Palette::grid);
        g.drawRect (juce::Rectangle<float> (x0, top, pw, laneH), 1.0f);

        for (int k = 1; k <= 9; ++k)
            g.drawVerticalLine ((int) (x0 + (float) k * pw / 10.0f), top, top + laneH);

        for (int k = 1; k <= 3; ++k)
            g.drawHorizontalLine ((int) (top + (float) k * laneH / 4.0f), x0, x0 + pw);

        g.setColour (Palette::text);
        g.drawText (titles[lane], juce::Rectangle<float> (x0 + 8.0f, top + 3.0f, std::max (pw - 16.0f, 0.0f), 18.0f),
                    juce::Justification::topLeft, true);
        g.drawText (lane == 2 ? "0 dB" : "+1", juce::Rectangle<float> (0.0f, top, 60.0f, 18.0f), juce::Justification::centredRight, true);
        g.drawText (lane == 2 ? "24 dB" : "-1", juce::Rectangle<float> (0.0f, top + laneH - 18.0f, 60.0f, 18.0f),
                    juce::Justification::centredRight, true);

        g.setColour (traces[lane]);
        juce::Path reduction;

        for (int n = 0; n < numEntries; ++n)
        {
            const auto& e = entry (n);
            // Dividing by numEntries - 1 puts the newest entry exactly on the right edge.
            const auto x = x0 + (float) n * pw / (float) (numEntries - 1);

            if (lane < 2)
            {
                const auto low = e[lane == 0 ? EditorFeed::inputMinimum : EditorFeed::outputMinimum];
                const auto high = e[lane == 0 ? EditorFeed::inputMaximum : EditorFeed::outputMaximum];
                const auto centre = top + laneH / 2.0f;
                g.drawLine (x, centre - std::clamp (high, -1.0f, 1.0f) * laneH / 2.0f, x, centre - std::clamp (low, -1.0f, 1.0f) * laneH / 2.0f, 1.3f);

                // Tests the unclamped peaks, since the line above is cut at the lane's edges.
                // Either polarity marks the top, and the trace colour must be restored for the
                // next entry.
                if (high > 1.0f || low < -1.0f)
                {
                    g.setColour (Palette::coral);
                    g.fillRect (x, top, 2.0f, 4.0f);
                    g.setColour (traces[lane]);
                }
            }
            else
            {
                const auto gr = e[EditorFeed::gainReduction];
                // Reduction grows downwards: 6 dB in a lane 80 high lies 20 below the top.
                const juce::Point<float> point (x, top + std::clamp (gr, 0.0f, 24.0f) * laneH / 24.0f);

                UI::addPolylinePoint (reduction, point, n == 0);

                if (gr > 24.0f)
                    g.fillRect (x, top + laneH - 3.0f, 2.0f, 3.0f);
            }
        }

        if (lane == 2)
            g.strokePath (reduction, juce::PathStrokeType (1.6f));
    }

    g.setColour (Palette::text);
    g.drawText ("-2.0 s    |    Linked stereo min/max peaks    |    Same amplitude scale    |    Output after saturation + gain",
                68, 2, width - 85, 19, juce::Justification::centredLeft, true);
    g.drawText ("0 s", width - 50, height - 22, 35, 18, juce::Justification::centredRight, true);
}

} // namespace Pinchwell
