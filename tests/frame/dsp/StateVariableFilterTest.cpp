/*
 * Compares the filter sections' calculated frequency responses with what their recursions really
 * produce, and checks how ring buffer indices behave when their counter wraps. The measured
 * response comes from feeding a single impulse through a fresh state and summing the output
 * against a rotating phasor. Single sections and a two-section cascade are both tested this way.
 * Other tests cover the Butterworth Q values and the return to a zero state after input that is
 * not finite.
 */
#include "frame/dsp/AnalyserRings.h"
#include "frame/dsp/StateVariableFilter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
/** The response a section's recursion really has at omega: the transform of its impulse response. */
std::complex<double> measuredResponse (const Frame::FilterSection& section, double omega, int length = 1 << 15)
{
    // Starts at rest, so the output is the impulse response alone. The sum is cut off at length,
    // by which point the response must have died away for the result to be accurate.
    Frame::SectionState state;
    std::complex<double> sum { 0.0, 0.0 };

    for (int n = 0; n < length; ++n)
        sum += Frame::processSection (state, n == 0 ? 1.0 : 0.0, section) * std::polar (1.0, -omega * n);

    return sum;
}
}

TEST (StateVariableFilter, ExactResponsesMatchWhatTheSectionsDo)
{
    using Shape = Frame::SvfShape;
    // The sections take the prewarped frequency tan (pi f / fs), then 1 / Q, so a Q of 2 is passed
    // as 0.5, then the square root of the linear gain: +9 dB becomes 10^(9/40), about 1.68.
    const double fs = 48000.0;
    const struct { const char* name; Frame::FilterSection section; } cases[] = {
        { "bell +9 dB, Q 2 at 1 kHz", Frame::stateVariableSection (Shape::bell, std::tan (Frame::pi * 1000.0 / fs), 0.5, std::pow (10.0, 9.0 / 40.0)) },
        { "low shelf -6 dB at 200 Hz", Frame::stateVariableSection (Shape::lowShelf, std::tan (Frame::pi * 200.0 / fs), 1.0 / 0.7, std::pow (10.0, -6.0 / 40.0)) },
        { "high shelf +4 dB at 8 kHz", Frame::stateVariableSection (Shape::highShelf, std::tan (Frame::pi * 8000.0 / fs), 1.0, std::pow (10.0, 4.0 / 40.0)) },
        { "low-pass Q 0.707 at 3 kHz", Frame::stateVariableSection (Shape::lowPass, std::tan (Frame::pi * 3000.0 / fs), std::sqrt (2.0), 1.0) },
        { "high-pass Q 1.3 at 80 Hz", Frame::stateVariableSection (Shape::highPass, std::tan (Frame::pi * 80.0 / fs), 1.0 / 1.3, 1.0) },
        { "one-pole high-pass at 120 Hz", Frame::onePoleSection (std::tan (Frame::pi * 120.0 / fs), true) },
        { "one-pole low-pass at 5 kHz", Frame::onePoleSection (std::tan (Frame::pi * 5000.0 / fs), false) },
    };

    for (const auto& c : cases)
        for (const auto hz : { 31.0, 200.0, 1000.0, 4000.0, 15000.0 })
        {
            const auto omega = Frame::twoPi * hz / fs;
            // The magnitude of a complex difference, so an error in phase fails as well as one in
            // gain.
            EXPECT_LT (std::abs (measuredResponse (c.section, omega) - Frame::sectionResponse (c.section, omega)), 1.0e-6) << c.name << " at " << hz;
        }
}

TEST (StateVariableFilter, ButterworthPairsAndCascades)
{
    // These follow 1 / (2 sin ((2k + 1) pi / 2n)) for pair k of order n: pair 0 of order 4 gives 1
    // / (2 sin (pi / 8)) = 1.3066. Pair 0 has the highest Q.
    EXPECT_NEAR (Frame::butterworthPairQ (4, 0), 1.3065630, 1.0e-6);
    EXPECT_NEAR (Frame::butterworthPairQ (4, 1), 0.5411961, 1.0e-6);
    EXPECT_NEAR (Frame::butterworthPairQ (2, 0), std::sqrt (0.5), 1.0e-12);
    EXPECT_NEAR (Frame::butterworthPairQ (3, 0), 1.0, 1.0e-12);

    // Fourth-order low-pass: -3.01 dB at its corner, and the cascade runs what it reports.
    const double fs = 44100.0, fc = 2000.0, g = std::tan (Frame::pi * fc / fs);
    // There is room for three sections, but only the first two count.
    Frame::SectionCascade<3> cascade;
    cascade.count = 2;
    cascade.sections[0] = Frame::stateVariableSection (Frame::SvfShape::lowPass, g, 1.0 / Frame::butterworthPairQ (4, 0), 1.0);
    cascade.sections[1] = Frame::stateVariableSection (Frame::SvfShape::lowPass, g, 1.0 / Frame::butterworthPairQ (4, 1), 1.0);
    // At its corner a second-order low-pass has a gain equal to its Q, so the two give 1.3066 *
    // 0.5412 = 0.7071, which is -3.01 dB.
    EXPECT_NEAR (20.0 * std::log10 (std::abs (Frame::cascadeResponse (cascade, Frame::twoPi * fc / fs))), -3.0103, 1.0e-3);

    decltype (cascade)::State state {};
    std::complex<double> sum {};
    const auto omega = Frame::twoPi * 700.0 / fs;

    for (int n = 0; n < 1 << 14; ++n)
        sum += Frame::processCascade (state, n == 0 ? 1.0 : 0.0, cascade) * std::polar (1.0, -omega * n);

    EXPECT_LT (std::abs (sum - Frame::cascadeResponse (cascade, omega)), 1.0e-6);
}

TEST (StateVariableFilter, ANonFiniteStateRestartsAndTheSectionRecovers)
{
    const auto section = Frame::stateVariableSection (Frame::SvfShape::bell, 0.1, 1.0, 2.0);
    Frame::SectionState state;
    // An infinite input must give 0 and leave both state values at zero; otherwise the recursion
    // would carry it into each later sample.
    EXPECT_EQ (Frame::processSection (state, std::numeric_limits<double>::infinity(), section), 0.0);
    EXPECT_EQ (state.s1, 0.0);
    EXPECT_EQ (state.s2, 0.0);
    // The restarted state must behave just like a new one. Each call works on a state of its own,
    // so their order does not matter.
    EXPECT_DOUBLE_EQ (Frame::processSection (state, 0.5, section), Frame::processSection (*std::make_unique<Frame::SectionState>(), 0.5, section));

    Frame::SectionState onePoleState;
    EXPECT_EQ (Frame::processSection (onePoleState, std::numeric_limits<double>::quiet_NaN(), Frame::onePoleSection (0.2, false)), 0.0);
    EXPECT_EQ (onePoleState.s1, 0.0);
}

TEST (AnalyserRings, IndicesWrapWithTheUnsignedCount)
{
    auto rings = std::make_unique<Frame::AnalyserRings<2, 16>>();
    // Three below 2^32, so the six writes use indices 2^32 - 3 to 2^32 - 1 and then 0 to 2. Modulo
    // 16 these are 13, 14, 15, 0, 1 and 2, with no collision.
    const auto nearTop = std::numeric_limits<std::uint32_t>::max() - 2u;

    for (std::uint32_t i = 0; i < 6; ++i)
        rings->write (1, nearTop + i, (float) i);

    rings->publish (nearTop + 6u);
    // The published count wraps as well: 2^32 - 3 + 6 becomes 3.
    EXPECT_EQ (rings->count(), 3u);
    EXPECT_EQ (rings->read (1, 2u), 5.0f);
    // The value written before the wrap is still there; it is 0 because i was 0.
    EXPECT_EQ (rings->read (1, nearTop), 0.0f);
    // Nothing was written to the first ring, so the 5 at the same index of the second must not
    // appear here.
    EXPECT_EQ (rings->read (0, 2u), 0.0f);
}
