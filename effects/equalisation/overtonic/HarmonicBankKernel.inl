// The bank's work for one build, written once over a vector type V of two or four doubles.
// Included by HarmonicKernels.cpp inside a namespace that defines V, its Mask, decibels () and
// runBells (); runBellPairs () serves the builds whose V holds one band's two channels.

/** One sample through the sections in a vector's lanes: the trapezoidal state-variable filter
    with the output m0 x + m1 bp (m0 1 for a bell, 0 for a band-pass), as Frame::processSection
    computes it. Finite input (the engine's is) cannot make a state of these stable sections
    overflow, so states are checked once per chunk (restart) rather than per sample. */
template <bool Bell>
forcedinline V runSection (V& s1, V& s2, V x, V a1, V a2, V a3, V m1) noexcept
{
    const auto d = V::sub (x, s2);
    const auto bp = V::add (V::mul (a1, s1), V::mul (a2, d));
    const auto lp = V::add (V::add (s2, V::mul (a2, s1)), V::mul (a3, d));
    const auto two = V::set1 (2.0);
    s1 = V::sub (V::mul (two, bp), s1);
    s2 = V::sub (V::mul (two, lp), s2);
    return Bell ? V::add (x, V::mul (m1, bp)) : V::mul (m1, bp);
}

/** A state that is no longer finite restarts from 0, lane by lane. */
forcedinline V restart (V v) noexcept
{
    return V::allFinite (v) ? v : V::zeroUnlessFinite (v);
}

/** ln m for m in [sqrt 0.5, sqrt 2] as 2 atanh ((m - 1) / (m + 1)), six terms: what the
    scalar powerToDecibels computes, lane by lane. */
[[maybe_unused]] forcedinline V logOfMantissa (V m) noexcept
{
    const auto t = V::div (V::sub (m, V::set1 (1.0)), V::add (m, V::set1 (1.0)));
    const auto t2 = V::mul (t, t);
    auto p = V::set1 (1.0 / 11.0);
    p = V::add (V::mul (p, t2), V::set1 (1.0 / 9.0));
    p = V::add (V::mul (p, t2), V::set1 (1.0 / 7.0));
    p = V::add (V::mul (p, t2), V::set1 (1.0 / 5.0));
    p = V::add (V::mul (p, t2), V::set1 (1.0 / 3.0));
    p = V::add (V::mul (p, t2), V::set1 (1.0));
    return V::mul (V::mul (V::set1 (2.0), t), p);
}

/** One step of a coefficient by t of the way to its target. */
forcedinline V step (V now, V goal, V t) noexcept
{
    return V::add (now, V::mul (t, V::sub (goal, now)));
}

/** The bells of two-lane builds: two bands per loop, the second a sample behind the first, so
    that their recursions overlap. */
[[maybe_unused]] void runBellPairs (HarmonicBank& b, double* run, const double* steps, int length) noexcept
{
    struct Band
    {
        Band (const HarmonicBank::Bell& c, const HarmonicBank::Bell& g, const std::array<Frame::SectionState, 2>& state) noexcept
            : a1 (V::set1 (c.a1)), a2 (V::set1 (c.a2)), a3 (V::set1 (c.a3)), m1 (V::set1 (c.m1)),
              goalA1 (V::set1 (g.a1)), goalA2 (V::set1 (g.a2)), goalA3 (V::set1 (g.a3)), goalM1 (V::set1 (g.m1))
        {
            const double first[2] { state[0].s1, state[1].s1 }, second[2] { state[0].s2, state[1].s2 };
            s1 = V::load (first);
            s2 = V::load (second);
        }

        forcedinline void run (double* samples, double t) noexcept
        {
            const auto share = V::set1 (t);
            a1 = step (a1, goalA1, share);
            a2 = step (a2, goalA2, share);
            a3 = step (a3, goalA3, share);
            m1 = step (m1, goalM1, share);
            V::store (samples, runSection<true> (s1, s2, V::load (samples), a1, a2, a3, m1));
        }

        void storeTo (HarmonicBank::Bell& c, std::array<Frame::SectionState, 2>& state) const noexcept
        {
            alignas (16) double values[2];
            V::store (values, a1);
            c.a1 = values[0];
            V::store (values, a2);
            c.a2 = values[0];
            V::store (values, a3);
            c.a3 = values[0];
            V::store (values, m1);
            c.m1 = values[0];
            V::store (values, restart (s1));
            state[0].s1 = values[0];
            state[1].s1 = values[1];
            V::store (values, restart (s2));
            state[0].s2 = values[0];
            state[1].s2 = values[1];
        }

        V a1, a2, a3, m1, goalA1, goalA2, goalA3, goalM1, s1 {}, s2 {};
    };

    for (size_t first = 0; first < b.bell.size(); first += 2)
    {
        Band front (b.bell[first], b.bellTarget[first], b.bellState[first]);
        Band back (b.bell[first + 1], b.bellTarget[first + 1], b.bellState[first + 1]);

        for (int i = 0; i <= length; ++i)
        {
            if (i < length)
                front.run (run + 2 * i, steps[i]);

            if (i > 0)
                back.run (run + 2 * (i - 1), steps[i - 1]);
        }

        front.storeTo (b.bell[first], b.bellState[first]);
        back.storeTo (b.bell[first + 1], b.bellState[first + 1]);
    }
}

void runBank (HarmonicBank& b, const BankChunk& c) noexcept
{
    constexpr int width = V::width;
    constexpr int lanes = HarmonicBank::numLanes, packed = HarmonicBank::numPacked, bands = HarmonicBank::numBands;
    constexpr int groups = lanes / width, packedGroups = packed / width;
    constexpr int most = 16;  // a chunk's samples at most
    alignas (32) double level[most][lanes], weighted[most][lanes], levels[most][packed];
    const auto length = std::min (c.length, most);

    if (length <= 0)
        return;

    runBells (b, c.processed, c.steps, length);

    // Band-passes: every group of lanes each sample, so that their recursions overlap.
    V a1[groups], a2[groups], a3[groups], m1[groups], detectorS1[groups], detectorS2[groups], soloS1[groups], soloS2[groups];

    for (int g = 0; g < groups; ++g)
    {
        const auto j = g * width;
        a1[g] = V::load (b.a1.data() + j);
        a2[g] = V::load (b.a2.data() + j);
        a3[g] = V::load (b.a3.data() + j);
        m1[g] = V::load (b.m1.data() + j);
        detectorS1[g] = V::load (b.detectorS1.data() + j);
        detectorS2[g] = V::load (b.detectorS2.data() + j);
        soloS1[g] = V::load (b.soloS1.data() + j);
        soloS2[g] = V::load (b.soloS2.data() + j);
    }

    for (int i = 0; i < length; ++i)
    {
        const auto t = V::set1 (c.steps[i]);
        const auto dry = V::pair (c.dry + 2 * i), processed = V::pair (c.processed + 2 * i);

        for (int g = 0; g < groups; ++g)
        {
            const auto j = g * width;
            a1[g] = step (a1[g], V::load (b.targetA1.data() + j), t);
            a2[g] = step (a2[g], V::load (b.targetA2.data() + j), t);
            a3[g] = step (a3[g], V::load (b.targetA3.data() + j), t);
            m1[g] = step (m1[g], V::load (b.targetM1.data() + j), t);

            const auto d = runSection<false> (detectorS1[g], detectorS2[g], dry, a1[g], a2[g], a3[g], m1[g]);
            V::store (level[i] + j, V::pairMax (V::mul (d, d)));
            const auto s = runSection<false> (soloS1[g], soloS2[g], processed, a1[g], a2[g], a3[g], m1[g]);
            V::store (weighted[i] + j, V::mul (V::load (b.soloWeight.data() + j), s));
        }
    }

    for (int g = 0; g < groups; ++g)
    {
        const auto j = g * width;
        V::store (b.a1.data() + j, a1[g]);
        V::store (b.a2.data() + j, a2[g]);
        V::store (b.a3.data() + j, a3[g]);
        V::store (b.m1.data() + j, m1[g]);
        V::store (b.detectorS1.data() + j, restart (detectorS1[g]));
        V::store (b.detectorS2.data() + j, restart (detectorS2[g]));
        V::store (b.soloS1.data() + j, restart (soloS1[g]));
        V::store (b.soloS2.data() + j, restart (soloS2[g]));
    }

    // The solo sums add the bands in their order, as a sample-by-sample loop would.
    for (int i = 0; i < length; ++i)
    {
        auto left = 0.0, right = 0.0;

        for (int k = 0; k < bands; ++k)
        {
            left += weighted[i][2 * k];
            right += weighted[i][2 * k + 1];
            levels[i][k] = level[i][2 * k];
        }

        for (int k = bands; k < packed; ++k)
            levels[i][k] = 0.0;

        c.soloSum[2 * i] = left;
        c.soloSum[2 * i + 1] = right;
    }

    // Envelopes, then the reduction targets (independent of each other), then the reductions.
    const auto ec = V::set1 (c.envelopeCoefficient), ecRest = V::set1 (1.0 - c.envelopeCoefficient);
    const auto zero = V::set1 (0.0), one = V::set1 (1.0), half = V::set1 (0.5);
    const auto smallest = V::set1 (1.0e-20), largest = V::set1 (24.0);
    alignas (32) double envelopes[most][packed], targets[most][packed];
    V envelope[packedGroups], reduces[packedGroups];

    for (int g = 0; g < packedGroups; ++g)
    {
        envelope[g] = V::load (b.envelope.data() + g * width);
        reduces[g] = zero;
    }

    for (int i = 0; i < length; ++i)
    {
        for (int g = 0; g < packedGroups; ++g)
        {
            const auto k = g * width;
            envelope[g] = V::add (V::mul (ecRest, V::load (levels[i] + k)), V::mul (ec, envelope[g]));
            V::store (envelopes[i] + k, envelope[g]);
            reduces[g] = V::max (reduces[g], V::sub (envelope[g], V::load (b.thresholdPower.data() + k)));
        }
    }

    for (int g = 0; g < packedGroups; ++g)
    {
        const auto k = g * width;
        V::store (b.envelope.data() + k, restart (envelope[g]));

        // Only a level above the threshold reduces; elsewhere the target is 0. The logarithms
        // wait for a group that may reduce at all in this chunk.
        const auto active = V::greater (V::load (b.active.data() + k), half);
        const auto thresholdDb = V::load (b.thresholdDb.data() + k), thresholdPower = V::load (b.thresholdPower.data() + k);
        const auto slope = V::load (b.slope.data() + k);
        const auto mayReduce = V::any (V::both (active, V::greater (reduces[g], zero)));

        for (int i = 0; i < length; ++i)
        {
            auto r = zero;

            if (mayReduce)
            {
                const auto e = V::load (envelopes[i] + k);
                const auto over = V::sub (decibels (V::max (e, smallest)), thresholdDb);
                r = V::select (V::both (active, V::greater (e, thresholdPower)), V::min (V::max (V::mul (slope, over), zero), largest), zero);
            }

            V::store (targets[i] + k, r);
        }
    }

    V reduction[packedGroups];

    for (int g = 0; g < packedGroups; ++g)
        reduction[g] = V::load (b.reduction.data() + g * width);

    for (int i = 0; i < length; ++i)
    {
        for (int g = 0; g < packedGroups; ++g)
        {
            const auto k = g * width;
            const auto r = V::load (targets[i] + k);
            const auto coefficient = V::select (V::greater (r, reduction[g]), V::load (b.attack.data() + k), V::load (b.release.data() + k));
            reduction[g] = V::add (V::mul (V::sub (one, coefficient), r), V::mul (coefficient, reduction[g]));
        }
    }

    for (int g = 0; g < packedGroups; ++g)
        V::store (b.reduction.data() + g * width, restart (reduction[g]));
}
