/*
 * Pins down how a host's play-head position turns into the tempo, bar length and song position the
 * frame works with. Each test builds a position holding just the fields it cares about, passes it
 * to Frame::readTransportInfo and compares the result. A missing or unusable field gives a
 * fallback value, with a flag for tempo and song position that tells fallback from reading.
 */
#include "frame/TransportInfo.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
juce::Optional<juce::AudioPlayHead::PositionInfo> position (std::optional<double> bpm, std::optional<double> ppq,
                                                            std::optional<juce::AudioPlayHead::TimeSignature> signature,
                                                            bool playing)
{
    juce::AudioPlayHead::PositionInfo info;

    // A field left empty here is never set, so the reader sees it as not supplied by the host,
    // which differs from a supplied zero.
    if (bpm)
        info.setBpm (*bpm);
    if (ppq)
        info.setPpqPosition (*ppq);
    if (signature)
        info.setTimeSignature (*signature);

    info.setIsPlaying (playing);
    return info;
}
}

TEST (TransportInfo, WithoutAPositionEverythingFallsBack)
{
    const auto info = Frame::readTransportInfo ({});
    EXPECT_EQ (info.bpm, 120.0);
    EXPECT_FALSE (info.bpmValid);
    EXPECT_EQ (info.quarterNotesPerBar, 4.0);
    EXPECT_FALSE (info.ppqValid);
    EXPECT_TRUE (info.isPlaying);
}

TEST (TransportInfo, TemposAboveAThousandOrNotPositiveCountAsMissing)
{
    const struct { double bpm; bool valid; } cases[] {
        { 90.0, true }, { 1000.0, true }, { 1200.0, false }, { 0.0, false }, { -60.0, false },
        { std::numeric_limits<double>::quiet_NaN(), false }, { std::numeric_limits<double>::infinity(), false },
    };

    for (const auto& c : cases)
    {
        const auto info = Frame::readTransportInfo (position (c.bpm, {}, {}, true));
        EXPECT_EQ (info.bpmValid, c.valid) << c.bpm;
        // A refused tempo must give 120 itself, not a limited value: 1200 reads 120, not 1000. The
        // refused NaN row also compares against 120, since NaN never equals itself.
        EXPECT_EQ (info.bpm, c.valid ? c.bpm : 120.0) << c.bpm;
    }
}

TEST (TransportInfo, SignaturesSetTheBarAndOnlyFinitePositionsCount)
{
    // A bar holds numerator x 4 / denominator quarter notes: 7/8 gives 28 / 8 = 3.5. A zero on
    // either side falls back to 4.
    EXPECT_EQ (Frame::readTransportInfo (position ({}, {}, juce::AudioPlayHead::TimeSignature { 7, 8 }, true)).quarterNotesPerBar, 3.5);
    EXPECT_EQ (Frame::readTransportInfo (position ({}, {}, juce::AudioPlayHead::TimeSignature { 6, 8 }, true)).quarterNotesPerBar, 3.0);
    EXPECT_EQ (Frame::readTransportInfo (position ({}, {}, juce::AudioPlayHead::TimeSignature { 0, 4 }, true)).quarterNotesPerBar, 4.0);
    EXPECT_EQ (Frame::readTransportInfo (position ({}, {}, juce::AudioPlayHead::TimeSignature { 3, 0 }, true)).quarterNotesPerBar, 4.0);

    const auto stopped = Frame::readTransportInfo (position (120.0, 10.25, {}, false));
    EXPECT_TRUE (stopped.ppqValid);
    EXPECT_EQ (stopped.ppqPosition, 10.25);
    EXPECT_FALSE (stopped.isPlaying);

    EXPECT_FALSE (Frame::readTransportInfo (position (120.0, std::numeric_limits<double>::quiet_NaN(), {}, true)).ppqValid);
}
