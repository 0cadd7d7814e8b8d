/*
 * Looks up reference levels by selection and frequency and compares them with fixed values, then
 * spot-checks the table rows and display ranges beside that lookup. Genre selections begin at 4,
 * so selection 4 reads row 0 and selection 12 reads row 8.
 */
#include "effects/metering/gaugeview/ReferenceProfiles.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Gaugeview;

TEST (ReferenceProfiles, TonalLevelsInterpolateInLogFrequency)
{
    struct Case { int selection; double frequency; double expected; };
    // Levels are straight lines over the logarithm of frequency: 30 Hz lies log2 (1.5) = 0.585 of
    // the way from 20 to 40 Hz and reads -4.07 + 15.469 * 0.585 = 4.98. Zero has no logarithm, so
    // it takes the first point's level.
    const Case cases[] {
        { 4, 1000.0, 0.0 },                                              // Rock at 1 kHz
        { 4, 10.0, -4.07 },                                              // flat below the first point
        { 4, 30.0, -4.07 + 15.469 * std::log (1.5) / std::log (2.0) },   // between 20 and 40 Hz
        { 4, 30000.0, -45.55 },                                          // flat beyond the last point
        { 4, 0.0, -4.07 },
        { 12, 20000.0, -17.6 },                                          // five-point rows stop at their fifth point
        { 12, 8874.12, -17.6 },
        { 15, 1000.0, 0.5 },
        { 1, 4000.0, 0.0 },
        { 2, 2000.0, -3.0 },
        { 3, 250.0, 9.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.selection << " at " << c.frequency);
        EXPECT_NEAR (tonalLevel (c.selection, c.frequency), c.expected, 1.0e-3);
    }
}

TEST (ReferenceProfiles, TablesHoldTwelveGenreRowsEach)
{
    EXPECT_STREQ (tonalProfiles[0].name, "Rock");
    EXPECT_STREQ (tonalProfiles[11].name, "Modern / Industrial Metal");
    EXPECT_EQ (tonalProfiles[8].pointCount, 5);
    EXPECT_EQ (tonalDisplayRange (12), (std::pair { 40.0, 12500.0 }));
    EXPECT_EQ (tonalDisplayRange (2), (std::pair { 20.0, 20000.0 }));

    EXPECT_STREQ (dynamicsRow (11).name, "Hip-hop");
    EXPECT_FLOAT_EQ (dynamicsRow (15).loudnessLow, -26.07f);
    EXPECT_FALSE (isGenreSelection (3));
    EXPECT_TRUE (isGenreSelection (4));
}
