// The bank's work for one build, written once over a vector type V of two or four doubles.
// Included by HarmonicKernels.cpp inside a namespace that defines V, its Mask, splitPower () and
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

/** 10 log10 (x) of Count vectors of positive normal powers, lane by lane as powerToDecibels
    computes it: the exponent and ln m for m in [sqrt 0.5, sqrt 2] as 2 atanh ((m - 1) / (m + 1)),
    six terms. The vectors go side by side, step by step, so that their chains overlap. */
template <int Count>
forcedinline void decibelsOf (const V* x, V* out) noexcept
{
    V e[Count], t[Count], t2[Count], p[Count];

    for (int k = 0; k < Count; ++k)
    {
        V m;
        splitPower (x[k], e[k], m);
        t[k] = V::div (V::sub (m, V::set1 (1.0)), V::add (m, V::set1 (1.0)));
    }

    for (int k = 0; k < Count; ++k)
    {
        t2[k] = V::mul (t[k], t[k]);
        p[k] = V::set1 (1.0 / 11.0);
    }

    for (const auto c : { 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 })
        for (int k = 0; k < Count; ++k)
            p[k] = V::add (V::mul (p[k], t2[k]), V::set1 (c));

    for (int k = 0; k < Count; ++k)
    {
        const auto logOfMantissa = V::mul (V::mul (V::set1 (2.0), t[k]), p[k]);
        out[k] = V::mul (V::add (V::mul (e[k], V::set1 (lnTwo)), logOfMantissa), V::set1 (decibelsPerNeper));
    }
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

/** Both band-passes of Count groups of lanes from lane first over a chunk: the coefficients a
    step on per sample, the detector's level (the louder channel's square) and the weighted solo
    output of every lane into level and weighted. */
template <int Count>
forcedinline void runBandPasses (HarmonicBank& b, const BankChunk& c, int first, int length,
                                 double (*level)[HarmonicBank::numLanes], double (*weighted)[HarmonicBank::numLanes]) noexcept
{
    constexpr int width = V::width;
    V a1[Count], a2[Count], a3[Count], m1[Count], detectorS1[Count], detectorS2[Count], soloS1[Count], soloS2[Count];

    for (int g = 0; g < Count; ++g)
    {
        const auto j = first + g * width;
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

        for (int g = 0; g < Count; ++g)
        {
            const auto j = first + g * width;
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

    for (int g = 0; g < Count; ++g)
    {
        const auto j = first + g * width;
        V::store (b.a1.data() + j, a1[g]);
        V::store (b.a2.data() + j, a2[g]);
        V::store (b.a3.data() + j, a3[g]);
        V::store (b.m1.data() + j, m1[g]);
        V::store (b.detectorS1.data() + j, restart (detectorS1[g]));
        V::store (b.detectorS2.data() + j, restart (detectorS2[g]));
        V::store (b.soloS1.data() + j, restart (soloS1[g]));
        V::store (b.soloS2.data() + j, restart (soloS2[g]));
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

    // Band-passes: a few groups of lanes at a time over the whole chunk, their coefficients and
    // states held in registers, so that their recursions overlap.
    if constexpr (groups % 2 == 0)
    {
        for (int g = 0; g < groups; g += 2)
            runBandPasses<2> (b, c, g * width, length, level, weighted);
    }
    else
    {
        for (int g = 0; g + 1 < groups; g += 2)
            runBandPasses<2> (b, c, g * width, length, level, weighted);

        runBandPasses<1> (b, c, (groups - 1) * width, length, level, weighted);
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

        const auto targetsOf = [&] (auto count, int i) {
            constexpr int n = decltype (count)::value;
            V e[n], levelDb[n];

            for (int q = 0; q < n; ++q)
                e[q] = V::load (envelopes[i + q] + k);

            for (int q = 0; q < n; ++q)
                levelDb[q] = V::max (e[q], smallest);

            decibelsOf<n> (levelDb, levelDb);

            for (int q = 0; q < n; ++q)
            {
                const auto over = V::sub (levelDb[q], thresholdDb);
                const auto r = V::select (V::both (active, V::greater (e[q], thresholdPower)), V::min (V::max (V::mul (slope, over), zero), largest), zero);
                V::store (targets[i + q] + k, r);
            }
        };

        auto i = 0;

        if (mayReduce)
        {
            for (; i + 4 <= length; i += 4)
                targetsOf (std::integral_constant<int, 4> {}, i);

            for (; i < length; ++i)
                targetsOf (std::integral_constant<int, 1> {}, i);
        }

        for (; i < length; ++i)
            V::store (targets[i] + k, zero);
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
