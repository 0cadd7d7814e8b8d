/*
 * Turns one set of loudness readings into the texts and colours of six tiles. TileReadings::of
 * copies the measured values into a plain struct, and show formats them, choosing each tile's note
 * by the target profile: a point target gives a distance to a value, a genre gives working ranges
 * for integrated loudness and LRA. The tile index ties the values, tileSpecs and the tests in show
 * together, so their order must agree.
 */
#include "LoudnessTiles.h"
#include "ReferenceProfiles.h"

#include "frame/NumberText.h"

#include <cmath>

namespace Gaugeview
{

namespace
{
    struct TileSpec
    {
        const char* title;
        const char* unit;
    };

    constexpr std::array<TileSpec, LoudnessTiles::numTiles> tileSpecs { {
        { "Momentary", "LUFS" }, { "Short-term", "LUFS" }, { "Integrated", "LUFS" },
        { "LRA", "LU" }, { "True peak", "dBTP" }, { "Sample peak", "dBFS" },
    } };
}

TileReadings TileReadings::of (const Loudness::LoudnessReadings& r, float reference, bool holdPeaks, int targetProfile)
{
    // Filled by position, so reordering the struct's fields would swap values without an error
    // where the types allow it.
    return { { r.momentary.load(), r.shortTerm.load(), r.integrated.load(), r.loudnessRange.load(), r.truePeakDb.load(),
               r.samplePeakDb.load() },
             r.maxMomentary.load(), r.maxShortTerm.load(), r.measuredSeconds.load(), reference, holdPeaks, targetProfile };
}

LoudnessTiles::LoudnessTiles()
{
    setInterceptsMouseClicks (false, false);

    for (size_t k = 0; k < tiles.size(); ++k)
    {
        tiles[k].setTitle (tileSpecs[k].title);
        addAndMakeVisible (tiles[k]);
    }
}

void LoudnessTiles::resized()
{
    const auto width = getWidth();

    // At a width of 600, tile 1 starts at 4 + 100 and is 92 wide, which leaves 8 pixels to its
    // neighbour. The floor at 0 covers a component smaller than its gaps.
    for (int k = 0; k < numTiles; ++k)
        tiles[(size_t) k].setBounds (4 + (k * width) / numTiles, 0, std::max (0, width / numTiles - 8), std::max (0, getHeight() - 8));
}

juce::String LoudnessTiles::signedText (float difference)
{
    if (! std::isfinite (difference))
        return formatDecibels (difference, 1);

    return Frame::signedNumberText (difference, 1);
}

juce::String LoudnessTiles::deviationText (float value, float low, float high)
{
    // NaN compares false with both limits and would otherwise fall through to "In range".
    if (! std::isfinite (value))
        return "Deviation --";

    // The difference is negative here and brings its own sign: -18.5 against a low of -16 gives
    // -2.5.
    if (value < low)
        return "Delta " + Frame::numberText (value - low, 1) + " LU below";

    if (value > high)
        return "Delta +" + Frame::numberText (value - high, 1) + " LU above";

    return "In range";
}

void LoudnessTiles::show (const TileReadings& in)
{
    const auto t = in.targetProfile;
    const auto reference = in.reference;
    const auto pointTarget = t >= 1 && t <= 3;
    const auto genreTarget = isGenreSelection (t);

    for (size_t k = 0; k < tiles.size(); ++k)
    {
        auto& tile = tiles[k];
        const auto value = in.values[k];

        tile.setTitle (k == 3 && in.measuredSeconds < 60.0f ? "LRA (provisional)" : tileSpecs[k].title);
        tile.setReading (formatDecibels (value, 1) + " " + tileSpecs[k].unit);

        if (genreTarget && (k == 2 || k == 3))
        {
            const auto& row = dynamicsRow (t);
            const auto low = k == 2 ? row.loudnessLow : row.rangeLow;
            const auto high = k == 2 ? row.loudnessHigh : row.rangeHigh;
            const juce::String unit = k == 2 ? " LUFS" : " LU";
            // A non-finite reading counts as out of range for the colour, while its text says
            // "Deviation --".
            const auto inRange = std::isfinite (value) && value >= low && value <= high;

            tile.setNotes (formatDecibels (low, 1) + " to " + formatDecibels (high, 1) + unit, UI::paletteText,
                           deviationText (value, low, high), inRange ? UI::paletteAccent : outOfRangeColour);
            continue;
        }

        // The order of the tests matters: a point target claims tiles 0 to 2 before their maxima
        // are considered, and past k == 3 just the two peaks remain. Adding 1 measures from -1, so
        // a peak of -0.4 shows +0.6.
        juce::String line;

        if (k <= 2 && pointTarget)
            line = "Target " + formatDecibels (reference, 1) + " / delta " + signedText (value - reference) + " LU";
        else if (k == 0)
            line = "Max " + formatDecibels (in.maxMomentary, 1);
        else if (k == 1)
            line = "Max " + formatDecibels (in.maxShortTerm, 1);
        else if (k == 2)
            line = "I - ref " + formatDecibels (value - reference, 1) + " LU";
        else if (k == 3)
            line = pointTarget ? "Target " + juce::String (pointTargetRange[(size_t) t]) + " / delta "
                                     + signedText (value - (float) pointTargetRange[(size_t) t]) + " LU"
                               : juce::String ("10th--95th percentile");
        else if (pointTarget)
            line = "-1 dB target / delta " + signedText (value + 1.0f) + " dB";
        else if (genreTarget)
            line = "Ceiling -1 / delta " + signedText (value + 1.0f) + " dB";
        else
            line = in.holdPeaks ? "Since peak reset" : "100 ms interval";

        tile.setNote (line);
    }
}

} // namespace Gaugeview
