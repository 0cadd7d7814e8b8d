/*
 * Checks a stereo correlation meter that takes sample pairs one by one and gives a new reading
 * each time a fixed span of pairs is complete. Each test calls prepare first, then feeds pairs
 * through add, whose true return marks the moment a fresh coefficient and mean square can be read.
 * The expected values are worked out directly from the samples, from waves with a known relation,
 * or from a second meter fed with cleaned input. The span length for a sample rate, including
 * unusable rates, is checked at the end.
 */
#include "Material.h"
#include "frame/dsp/SpanCorrelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

using Frame::SpanCorrelation;

namespace
{
constexpr double rate = 48000.0;
// A tenth of a second at this rate, matching what spanFor is expected to return for 48000.
constexpr int span = 4800;

/** Feeds left and right (the same length) and collects the readings of each completed span. */
struct Spans
{
    std::vector<float> coefficients, meanSquares;
};

// The meter must already be prepared, and right must be at least as long as left, whose length
// sets the loop.
Spans spansOf (SpanCorrelation& c, const std::vector<float>& left, const std::vector<float>& right)
{
    Spans out;

    for (size_t i = 0; i < left.size(); ++i)
        if (c.add (left[i], right[i]))
        {
            // Read straight away, because the next completed span replaces both readings.
            out.coefficients.push_back (c.result());
            out.meanSquares.push_back (c.meanSquare());
        }

    return out;
}

std::vector<float> scaled (const std::vector<float>& x, float gain)
{
    auto y = x;
    for (auto& v : y)
        v *= gain;
    return y;
}
}

TEST (SpanCorrelation, ReadsThePhaseRelationOfEachSpanAndTellsSilenceFromOneSilentSide)
{
    const auto voice = DspTest::voiceTone (rate, 0.5);
    const auto drums = DspTest::drumLoop (rate, 0.5);
    const std::vector<float> silence (voice.size(), 0.0f);
    // Summed in double so that rounding over thousands of samples stays far below the tolerance
    // used later.
    const auto voicePower = [&] { double p = 0.0; for (auto v : voice) p += (double) v * v; return p / (double) voice.size(); }();

    const struct
    {
        const char* name;
        std::vector<float> left, right;
        float coefficient;   // NaN: no phase relation to show; infinity: whatever each span holds
        // The mean of the two sides' powers. At half gain the right side has a quarter of the
        // power, so the expectation is (1 + 0.25) / 2 = 0.625 of the voice's; with a silent right
        // side it is one half.
        double meanSquare;   // of both sides, over the whole signal; < 0: only above 0
    } cases[] = {
        { "voice, mono", voice, voice, 1.0f, voicePower },
        { "voice, anti-phase", voice, scaled (voice, -1.0f), -1.0f, voicePower },
        { "voice, right at half", voice, scaled (voice, 0.5f), 1.0f, voicePower * 1.25 / 2.0 },
        { "voice left, silent right", voice, silence, std::numeric_limits<float>::quiet_NaN(), voicePower / 2.0 },
        { "digital silence", silence, silence, std::numeric_limits<float>::quiet_NaN(), 0.0 },
        { "drum loop", drums.left, drums.right, std::numeric_limits<float>::infinity(), -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpanCorrelation correlation;
        correlation.prepare (span);
        // Before the first span is complete there is no coefficient, which NaN expresses, and the
        // mean square is zero.
        EXPECT_TRUE (std::isnan (correlation.result()));
        EXPECT_EQ (correlation.meanSquare(), 0.0f);

        const auto spans = spansOf (correlation, c.left, c.right);
        // Integer division, as an unfinished span gives no reading. It is an ASSERT because the
        // code below relies on there being that many.
        ASSERT_EQ (spans.coefficients.size(), c.left.size() / span);
        double meanSquare = 0.0;

        for (size_t k = 0; k < spans.coefficients.size(); ++k)
        {
            const auto measured = spans.coefficients[k];
            // Added before the NaN case leaves the loop, because the mean square is what tells
            // full silence (zero) from one silent side (above zero). Spans are equally long, so
            // averaging their means gives the mean over all of them.
            meanSquare += spans.meanSquares[k] / (double) spans.coefficients.size();

            if (std::isnan (c.coefficient))
            {
                EXPECT_TRUE (std::isnan (measured)) << k;
                continue;
            }

            // The span's own coefficient, worked out directly.
            double ll = 0.0, rr = 0.0, lr = 0.0;
            for (size_t i = k * span; i < (k + 1) * span; ++i)
            {
                ll += (double) c.left[i] * c.left[i];
                rr += (double) c.right[i] * c.right[i];
                lr += (double) c.left[i] * c.right[i];
            }

            EXPECT_NEAR (measured, lr / std::sqrt (ll * rr), 1.0e-6) << k;

            // The infinity marker means that no single coefficient fits the material, so only the
            // direct calculation above applies.
            if (! std::isinf (c.coefficient))
                EXPECT_NEAR (measured, c.coefficient, 1.0e-5f) << k;
        }

        std::printf ("[ figures  ] %-26s spans %+.4f .. %+.4f, mean square %.3g\n", c.name,
                     *std::min_element (spans.coefficients.begin(), spans.coefficients.end()),
                     *std::max_element (spans.coefficients.begin(), spans.coefficients.end()), meanSquare);

        // The tolerance is relative, which makes it zero for digital silence: there the reading
        // must be exactly 0.
        if (c.meanSquare >= 0.0)
            EXPECT_NEAR (meanSquare, c.meanSquare, c.meanSquare * 1.0e-5);
        else
            EXPECT_GT (meanSquare, 0.0);
    }
}

TEST (SpanCorrelation, EachReadingCoversOneWholeSpanAndStaysUntilTheNext)
{
    // A sine against its cosine over whole spans reads 0; the same sine for a part of a span
    // would not, so a reading covering anything but one whole span shows.
    std::vector<float> sine (3 * span + 100), cosine (sine.size());
    // At 50 Hz a period is 960 samples, so a span of 4800 holds exactly five, over which sine
    // times cosine sums to zero. The 100 extra pairs leave a fourth span unfinished.
    for (size_t i = 0; i < sine.size(); ++i)
    {
        sine[i] = (float) std::sin (2.0 * std::numbers::pi * 50.0 * (double) i / rate);
        cosine[i] = (float) std::cos (2.0 * std::numbers::pi * 50.0 * (double) i / rate);
    }

    SpanCorrelation correlation;
    correlation.prepare (span);
    std::vector<size_t> completions;

    for (size_t i = 0; i < sine.size(); ++i)
        if (correlation.add (sine[i], cosine[i]))
            completions.push_back (i + 1);

    // Counted in pairs fed, so the readings fall at exactly 4800, 9600 and 14400.
    EXPECT_EQ (completions, (std::vector<size_t> { span, 2 * span, 3 * span }));
    EXPECT_NEAR (correlation.result(), 0.0f, 1.0e-4f);
    const auto kept = correlation.result();

    // A restart drops the 100 pairs in progress: the next reading covers a whole span from there.
    correlation.restart();
    // One pair short of a span: if the 100 earlier pairs still counted, add would return true
    // before the loop ended.
    for (size_t i = 0; i + 1 < span; ++i)
        EXPECT_FALSE (correlation.add (sine[i], sine[i]));
    EXPECT_EQ (correlation.result(), kept);
    // The same sine on both sides gives 1, clearly apart from the reading near 0 that was kept
    // until now.
    EXPECT_TRUE (correlation.add (sine[span - 1], sine[span - 1]));
    EXPECT_FLOAT_EQ (correlation.result(), 1.0f);

    // A new preparation forgets the readings too.
    correlation.prepare (10);
    EXPECT_TRUE (std::isnan (correlation.result()));
    EXPECT_EQ (correlation.meanSquare(), 0.0f);
}

TEST (SpanCorrelation, ANonFiniteSampleCountsAsZeroAndSpansFollowTheRate)
{
    const auto drums = DspTest::drumLoop (rate, 0.2);
    auto left = drums.left, right = drums.right;
    // All three bad samples fall within the first 4800 pairs, so the second span also shows
    // whether anything of them lingers.
    left[100] = std::numeric_limits<float>::quiet_NaN();
    right[2000] = std::numeric_limits<float>::infinity();
    left[3000] = -std::numeric_limits<float>::infinity();
    // Copied after the bad values went in, so the two inputs differ at those three positions only.
    auto zeroed = left, zeroedRight = right;
    zeroed[100] = zeroed[3000] = zeroedRight[2000] = 0.0f;

    SpanCorrelation guarded, clean;
    guarded.prepare (span);
    clean.prepare (span);
    const auto a = spansOf (guarded, left, right), b = spansOf (clean, zeroed, zeroedRight);
    ASSERT_EQ (a.coefficients.size(), 2u);
    // Exact equality, since the meter should do the same arithmetic in both runs. A NaN reading
    // would fail here too, as it is not equal to itself.
    EXPECT_EQ (a.coefficients, b.coefficients);
    EXPECT_EQ (a.meanSquares, b.meanSquares);
    EXPECT_TRUE (std::isfinite (a.coefficients[0]));

    // The span is a tenth of the rate and at least one sample: 5.0 would give half a sample and
    // must yield 1, as must zero, negative and NaN rates. An infinite rate ends at a fixed upper
    // limit.
    const struct { double rate; int samples; } spans[] = {
        { 48000.0, 4800 }, { 44100.0, 4410 }, { 192000.0, 19200 }, { 22050.0, 2205 }, { 5.0, 1 },
        { 0.0, 1 }, { -48000.0, 1 }, { std::numeric_limits<double>::quiet_NaN(), 1 },
        { std::numeric_limits<double>::infinity(), 100000000 },
    };

    for (const auto& s : spans)
        EXPECT_EQ (SpanCorrelation::spanFor (s.rate), s.samples) << s.rate;
}
