#pragma once

#include "Theme.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/Decibels.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace UI
{

/** True for a peak above full scale (0 dBFS). */
inline bool isOver (float level) noexcept { return level > 1.0f; }

/** The colour of overs in the editors' meters and status lines. */
inline const juce::Colour overColour = colourOrange;

/** Displayed peaks with hold and decay: on each editor tick a shown peak becomes the larger of
    itself times the decay factor and the peak newly taken from the analysis bus. With the
    default 0.89 per 30 Hz tick a held peak falls about 1 dB per tick. */
class PeakHold
{
public:
    static constexpr int size = 4;
    static constexpr float defaultDecayPerTick = 0.89f;

    explicit PeakHold (float decayPerTick = defaultDecayPerTick) noexcept : decay (decayPerTick) {}

    /** One tick of one peak; a non-finite value taken counts as 0. */
    void update (int index, float taken) noexcept;

    /** One tick of all four peaks, each taken from the bus (exchanged with 0). */
    template <typename Bus>
    void takeFrom (Bus& bus) noexcept
    {
        for (int k = 0; k < size; ++k)
            update (k, Frame::takePeak (bus, k));
    }

    float operator[] (int index) const noexcept { return shown[(size_t) juce::jlimit (0, size - 1, index)]; }
    /** The largest of count shown peaks from first (the louder channel of a pair). */
    float largest (int first, int count) const noexcept;
    void clear() noexcept { shown.fill (0.0f); }

private:
    std::array<float, size> shown {};
    float decay;
};

/** A panel of peak bars, one per channel: the title on top, a caption at the bottom, and for
    each channel a bar over -60 .. 0 dBFS with its level text (Frame::peakText) and label
    ("L", "R", "Mono" or "OVER"), orange above full scale. */
class PeakMeter : public juce::Component
{
public:
    static constexpr float floorDb = -60.0f;

    /** What one channel's column shows. */
    struct Reading
    {
        juce::String valueText;
        juce::String label;
        bool over = false;
        float level = 0.0f; // filled share of the bar, 0 .. 1
    };

    explicit PeakMeter (const juce::String& title, const juce::String& caption = "Sample peak / dBFS");

    /** The levels shown: channels (0 .. 2) columns from first and second. */
    void setPeaks (float first, float second, int channelCount);
    /** The levels of a PeakHold from index first, channels columns. */
    void setPeaks (const PeakHold& hold, int first, int channelCount) { setPeaks (hold[first], hold[first + 1], channelCount); }

    static Reading readingOf (float peak, int channel, int channelCount);

    /** The bar of channel i in this meter's coordinates, as painted (empty without that channel). */
    juce::Rectangle<int> barBounds (int channel) const;

    void paint (juce::Graphics&) override;

private:
    juce::Rectangle<int> columnBounds (int channel) const;

    juce::String title, caption;
    std::array<float, 2> peaks {};
    int channels = 2;
};

} // namespace UI
