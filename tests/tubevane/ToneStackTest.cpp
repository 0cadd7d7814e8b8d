#include "effects/reamp/tubevane/ToneStack.h"

#include "TubevaneTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tubevane;

namespace
{
RigSnapshot knobs (float low, float mid, float high, float lowHz = 100.0f, float midHz = 900.0f, float highHz = 2900.0f)
{
    auto values = defaultRigSnapshot();
    values[Row::low] = low;
    values[Row::mid] = mid;
    values[Row::high] = high;
    values[Row::lowHz] = lowHz;
    values[Row::midHz] = midHz;
    values[Row::highHz] = highHz;
    return values;
}

/** The tone stack's steady gain for a sine at hz. */
double gainAt (const RigSnapshot& values, double rate, double hz)
{
    ToneStack stack;
    stack.configure (rate, values, 4);
    const auto n = (int) (rate * 0.5);
    const auto in = TubevaneTest::sine (n, hz, rate, 0.1f);
    std::vector<float> out ((size_t) n);

    for (int i = 0; i < n; ++i)
        out[(size_t) i] = stack.processSample (in[(size_t) i]);

    return TubevaneTest::amplitudeAt (out, hz, rate, (size_t) n / 2) / 0.1;
}
} // namespace

TEST (TubevaneToneStack, KnobsAtFiveSitAtTheMiddleOfTheirPots)
{
    EXPECT_EQ (ToneStack::potTravel (5.0), 0.5);
    EXPECT_EQ (ToneStack::potTravel (0.0), 0.25);
    EXPECT_EQ (ToneStack::potTravel (10.0), 0.75);

    // The matrix holds the pots' conductances: at 5 the treble pot splits its 500 k evenly.
    const auto g = ToneStack::conductanceMatrix (48000.0, knobs (5, 5, 5), 4);
    const auto gt = 1.0 / (0.5 * 500000.0 + 1000.0);
    EXPECT_DOUBLE_EQ (g[1][4], -gt);
    EXPECT_DOUBLE_EQ (g[4][2], -gt);
    EXPECT_DOUBLE_EQ (g[2][3], -1.0 / (0.5 * 0.5 * 1000000.0 + 1000.0));            // the bass pot, a square law
    EXPECT_NEAR (g[3][3] + g[3][0] + g[3][2], 1.0 / (0.5 * 25000.0 + 1000.0), 1.0e-15); // what node 3 leaks to ground: the middle pot
    EXPECT_NEAR (g[0][0] + g[0][2] + g[0][3], 1.0 / 33000.0, 1.0e-15);                  // and node 0: the input resistor

    for (size_t r = 0; r < 5; ++r)
        for (size_t c = 0; c < 5; ++c)
            EXPECT_EQ (g[r][c], g[c][r]) << r << "," << c;
}

TEST (TubevaneToneStack, TheInverseIsFiniteAndExactAtEveryKnobCornerAndRate)
{
    double worst = 0.0;
    int checked = 0;

    for (const auto rate : { 8000.0, 44100.0, 48000.0 * 2.0, 96000.0 * 4.0, 192000.0 * 8.0, 384000.0 * 8.0 })
        for (const auto low : { 0.0f, 10.0f })
            for (const auto mid : { 0.0f, 10.0f })
                for (const auto high : { 0.0f, 10.0f })
                    for (const auto anchors : { 0, 1 })
                        for (const auto topology : { 0, 1, 6 })
                        {
                            const auto values = anchors == 0 ? knobs (low, mid, high, 50.0f, 200.0f, 1500.0f)
                                                             : knobs (low, mid, high, 250.0f, 2000.0f, 6000.0f);
                            const auto g = ToneStack::conductanceMatrix (rate, values, topology);
                            ToneStack stack;
                            stack.configure (rate, values, topology);
                            const auto& m = stack.getInverse();

                            for (size_t r = 0; r < 5; ++r)
                                for (size_t c = 0; c < 5; ++c)
                                {
                                    ASSERT_TRUE (std::isfinite (m[r][c]));
                                    double product = 0.0;
                                    for (size_t k = 0; k < 5; ++k)
                                        product += m[r][k] * g[k][c];
                                    worst = std::max (worst, std::abs (product - (r == c ? 1.0 : 0.0)));
                                }

                            ++checked;
                        }

    std::printf ("[ figures  ] tone stack: M x G within %.2e of I over %d corners and rates\n", worst, checked);
    EXPECT_LT (worst, 1.0e-9);
}

TEST (TubevaneToneStack, EachKnobWorksOnItsOwnBand)
{
    constexpr double rate = 192000.0;
    const auto db = [] (const RigSnapshot& v, double hz) { return TubevaneTest::db (gainAt (v, rate, hz)); };

    // Each knob from 0 to 10 with the others at 5: what it does at the bottom, middle and top.
    struct Case
    {
        const char* knob;
        RigSnapshot down, up;
        double bandHz, otherHz;
        double atLeastDb;
    };

    const Case cases[] = {
        { "low", knobs (0, 5, 5), knobs (10, 5, 5), 40.0, 5000.0, 3.0 },
        { "mid", knobs (5, 0, 5), knobs (5, 10, 5), 500.0, 40.0, 1.0 },
        { "high", knobs (5, 5, 0), knobs (5, 5, 10), 5000.0, 40.0, 3.0 },
    };

    for (const auto& c : cases)
    {
        const auto inBand = db (c.up, c.bandHz) - db (c.down, c.bandHz);
        const auto outside = db (c.up, c.otherHz) - db (c.down, c.otherHz);
        std::printf ("[ figures  ] tone stack %-4s 0 -> 10: %+5.2f dB at %5.0f Hz, %+5.2f dB at %5.0f Hz\n", c.knob, inBand, c.bandHz, outside, c.otherHz);
        EXPECT_GT (inBand, c.atLeastDb) << c.knob;
        EXPECT_LT (std::abs (outside), inBand) << c.knob;
    }

    // A passive network: nowhere louder than its output's x 4 makes of the input.
    for (const auto hz : { 40.0, 200.0, 1000.0, 5000.0, 15000.0 })
        EXPECT_LT (gainAt (knobs (10, 10, 10), rate, hz), 4.0) << hz;

    // The same knobs give the same response at another rate.
    EXPECT_NEAR (db (knobs (5, 5, 5), 1000.0), TubevaneTest::db (gainAt (knobs (5, 5, 5), 48000.0, 1000.0)), 0.2);
}

TEST (TubevaneToneStack, MovingAKnobCarriesTheNodesOverWithoutAJump)
{
    constexpr double rate = 192000.0;
    const auto n = (int) (rate * 0.1);
    const auto in = TubevaneTest::sine (n + 1, 220.0, rate, 0.5f);

    /** Plays a note, moves the knobs, returns the output's step at the change and the largest
        step within the note before it. */
    const auto stepAtChange = [&] (const RigSnapshot& after, bool clearNodes) {
        ToneStack stack;
        stack.configure (rate, knobs (5, 5, 5), 4);
        float largest = 0.0f, previous = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const auto y = stack.processSample (in[(size_t) i]);
            largest = std::max (largest, std::abs (y - previous));
            previous = y;
        }

        const auto nodes = stack.getNodeVoltages();

        if (clearNodes)
            stack = ToneStack {};

        stack.configure (rate, after, 4);
        EXPECT_EQ (stack.getNodeVoltages() == nodes, ! clearNodes);
        return std::make_pair (std::abs (stack.processSample (in[(size_t) n]) - previous), largest);
    };

    // One smoothing step of a knob turn (the engine redesigns once per 32-sample chunk, with
    // every knob moving by a few per cent of its way at most): no step beyond the note's own.
    const auto [smallStep, inNote] = stepAtChange (knobs (5.3f, 4.7f, 5.3f), false);

    // Every knob end to end at once: still less than a restart from cleared nodes would make.
    const auto [wholeStep, unused] = stepAtChange (knobs (10, 0, 10), false);
    const auto [restartStep, unused2] = stepAtChange (knobs (10, 0, 10), true);
    juce::ignoreUnused (unused, unused2);

    std::printf ("[ figures  ] tone stack mid-note: largest step %.4f in the note, %.4f as all knobs move 0.3, %.4f end to end, %.4f from cleared nodes\n",
                 inNote, smallStep, wholeStep, restartStep);
    EXPECT_LT (smallStep, 1.5f * inNote);
    EXPECT_LT (wholeStep, restartStep);
}
