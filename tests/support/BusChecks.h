#pragma once

// Checks of what a processor or engine publishes for its displays: peaks per channel (inputs
// first, then outputs), values and scope records whose first four fields are the two input and
// the two output channels.

#include <gtest/gtest.h>

namespace TestSupport
{

/** After mono material: the first channel's input and output peaks are set, the second's are zero. */
template <typename Bus>
void expectMonoPeaks (const Bus& bus)
{
    EXPECT_GT (bus.peaks[0].load(), 0.0f);
    EXPECT_EQ (bus.peaks[1].load(), 0.0f);
    EXPECT_GT (bus.peaks[2].load(), 0.0f);
    EXPECT_EQ (bus.peaks[3].load(), 0.0f);
}

/** Drains the scope, checking that every record repeats the first channel's input and output in
    the second channel's places; returns how many records there were. */
template <typename Bus>
int drainMonoRecords (Bus& bus)
{
    int records = 0;
    bus.scope.drain ([&] (const auto& r)
    {
        EXPECT_EQ (r[1], r[0]);
        EXPECT_EQ (r[3], r[2]);
        ++records;
    });
    return records;
}

/** Just after a prepare at rate: every peak and value is back at zero and the bus shows the rate. */
template <typename Bus>
void expectClearedAt (const Bus& bus, float rate)
{
    for (auto& p : bus.peaks)
        EXPECT_EQ (p.load(), 0.0f);
    for (auto& v : bus.values)
        EXPECT_EQ (v.load(), 0.0f);
    EXPECT_EQ (bus.sampleRate.load(), rate);
}

} // namespace TestSupport
