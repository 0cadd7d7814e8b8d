#pragma once

#include "LoudnessTypes.h"

#include "frame/ui/ReadingTile.h"

#include <array>

namespace Gaugeview
{

/** What the six tiles show, read once per editor tick. */
struct TileReadings
{
    std::array<float, 6> values {}; // momentary, short-term, integrated, loudness range, true peak, sample peak
    float maxMomentary = 0.0f;
    float maxShortTerm = 0.0f;
    float measuredSeconds = 0.0f;
    float reference = 0.0f;         // the "reference" parameter
    bool holdPeaks = false;         // the "peakHold" parameter
    int targetProfile = 0;

    static TileReadings of (const Loudness::LoudnessReadings&, float reference, bool holdPeaks, int targetProfile);
};

/** Gaugeview's row of six meter tiles: momentary, short-term and integrated loudness, loudness
    range, true and sample peak, each with a line on its target or range. */
class LoudnessTiles final : public juce::Component
{
public:
    static constexpr int numTiles = 6;
    static inline const juce::Colour outOfRangeColour = UI::colourAmber;

    LoudnessTiles();

    void show (const TileReadings&);

    /** Tile k's bounds in the parent's coordinates. */
    juce::Rectangle<int> tileBounds (int k) const { return tiles[(size_t) k].getBounds() + getPosition(); }
    const UI::ReadingTile& tile (int k) const { return tiles[(size_t) k]; }

    void resized() override;

    /** "--" for NaN, "-inf" for an infinity, else the value with the given decimals. */
    static juce::String formatDecibels (float value, int decimals) { return UI::readingText (value, decimals); }
    /** A signed difference with one decimal ("+1.5"), or formatDecibels for a non-finite one. */
    static juce::String signedText (float difference);
    /** How value lies against the working range low..high. */
    static juce::String deviationText (float value, float low, float high);

private:
    std::array<UI::ReadingTile, numTiles> tiles;
};

} // namespace Gaugeview
