#include "frame/ProcessorPattern.h"

#include <gtest/gtest.h>

TEST (ProcessorPattern, OnlyMatchingMonoOrStereoMainLayoutsAreAccepted)
{
    using Set = juce::AudioChannelSet;
    const struct { Set in, out; bool accepted; } cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (Frame::isMainLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (ProcessorPattern, ProcessedChannelsAreAtMostTwoAndNeverMoreThanTheInputs)
{
    juce::AudioBuffer<float> four (4, 8), one (1, 8), none (0, 8);

    EXPECT_EQ (Frame::processedChannelCount (four, 2), 2);
    EXPECT_EQ (Frame::processedChannelCount (four, 4), 2);
    EXPECT_EQ (Frame::processedChannelCount (four, 1), 1);
    EXPECT_EQ (Frame::processedChannelCount (one, 2), 1);
    EXPECT_EQ (Frame::processedChannelCount (none, 2), 0);
}
