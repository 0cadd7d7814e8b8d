/*
 * Keeps displayed peaks that jump up at once and fall back by a factor per update, and draws
 * levels as vertical bars with a value and label beneath. The meter stores no history: setPeaks
 * hands it levels, and a repaint follows if they differ from those shown. Painting turns each
 * stored level into a reading and draws it in the column computed for its channel. The strips cut
 * off for texts are the same in painting and in the bounds methods, so a change to one must be
 * made in the others.
 */
#include "PeakMeter.h"

#include <cmath>

namespace UI
{

void PeakHold::update (int index, float taken) noexcept
{
    if (! juce::isPositiveAndBelow (index, size))
        return;

    auto& peak = shown[(size_t) index];
    // An infinity let in here would never decay, as infinity times the factor stays infinite. With
    // decay 0.89, a shown 1.0 and a taken 0.5 give 0.89, then 0.79 on the next update.
    peak = std::max (peak * decay, std::isfinite (taken) ? taken : 0.0f);
}

float PeakHold::largest (int first, int count) const noexcept
{
    auto result = 0.0f;

    // The range is cut to the stored peaks: first 2 with count 4 reads entries 2 and 3, and an
    // empty range gives 0.
    for (int k = std::max (0, first); k < std::min (size, first + count); ++k)
        result = std::max (result, shown[(size_t) k]);

    return result;
}

PeakMeter::PeakMeter (const juce::String& titleToUse, const juce::String& captionToUse)
    : title (titleToUse),
      caption (captionToUse)
{
    setInterceptsMouseClicks (false, false);
}

void PeakMeter::setPeaks (float first, float second, int channelCount)
{
    const std::array<float, 2> next { first, second };
    // Painting indexes the two stored peaks by channel, so the count must not exceed 2.
    const auto count = juce::jlimit (0, 2, channelCount);

    if (next != peaks || count != channels)
    {
        peaks = next;
        channels = count;
        repaint();
    }
}

PeakMeter::Reading PeakMeter::readingOf (float peak, int channel, int channelCount)
{
    Reading reading;
    reading.over = isOver (peak);
    reading.valueText = Frame::peakText (peak);
    reading.label = reading.over ? "OVER" : channelCount == 1 ? "Mono" : channel == 0 ? "L" : "R";
    // Maps floorDb to 0 and 0 dB to 1: -15 dB gives (-15 + 60) / 60 = 0.75, while +6 dB gives 1.1
    // and is cut to 1.
    reading.level = juce::jlimit (0.0f, 1.0f, (Frame::gainToDb (peak) - floorDb) / -floorDb);
    return reading;
}

juce::Rectangle<int> PeakMeter::columnBounds (int channel) const
{
    // Also keeps the divisions below from running with zero channels.
    if (! juce::isPositiveAndBelow (channel, channels))
        return {};

    auto area = getLocalBounds();
    area.removeFromTop (std::min (50, area.getHeight()));
    area.removeFromBottom (std::min (32, area.getHeight()));

    const auto region = area.reduced (20, 10);
    const auto barWidth = std::max (0, region.getWidth() / channels - 16);
    // Multiplying before dividing keeps rounding from adding up across columns. In a meter 240
    // wide with two channels, the region is 200 wide, bars are 84 and channel 1 starts at 20 + 100
    // + 8 = 128.
    const auto x = region.getX() + channel * region.getWidth() / channels + 8;
    return { x, region.getY(), barWidth, region.getHeight() };
}

juce::Rectangle<int> PeakMeter::barBounds (int channel) const
{
    auto column = columnBounds (channel);
    column.removeFromBottom (std::min (24, column.getHeight()));
    column.removeFromBottom (std::min (20, column.getHeight()));
    return column;
}

void PeakMeter::paint (juce::Graphics& g)
{
    auto area = getLocalBounds();

    g.setColour (palettePanel);
    g.fillRoundedRectangle (area.toFloat(), 12.0f);

    g.setColour (paletteText);
    g.setFont (juce::FontOptions (22.0f));
    g.drawText (title, area.removeFromTop (std::min (50, area.getHeight())), juce::Justification::centred, false);

    g.setFont (juce::FontOptions (15.0f));
    g.drawText (caption, area.removeFromBottom (std::min (32, area.getHeight())), juce::Justification::centred, false);

    for (int i = 0; i < channels; ++i)
    {
        const auto reading = readingOf (peaks[(size_t) i], i, channels);
        auto column = columnBounds (i);

        g.setColour (reading.over ? overColour : paletteText);
        g.setFont (juce::FontOptions (14.0f));
        g.drawText (reading.valueText, column.removeFromBottom (std::min (24, column.getHeight())), juce::Justification::centred, false);

        g.setFont (juce::FontOptions (12.0f));
        g.drawText (reading.label, column.removeFromBottom (std::min (20, column.getHeight())), juce::Justification::centred, false);

        // With the value and label strips removed, the column now equals barBounds.
        const auto height = column.getHeight();
        g.setColour (paletteBackground);
        g.fillRoundedRectangle (column.toFloat(), 5.0f);

        const auto filled = std::min (height, (int) ((float) height * reading.level));
        g.setColour (reading.over ? overColour : paletteAccent);
        g.fillRoundedRectangle (column.removeFromBottom (filled).toFloat(), 5.0f);
    }
}

} // namespace UI
