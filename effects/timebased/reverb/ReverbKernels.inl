// The Reverb's kernels for one register width. ReverbKernels.cpp includes this file once per
// instruction set, inside a namespace that names Ops (one of Frame::SimdOps: the register type,
// its width and its arithmetic), and inside that instruction set's target region; it includes
// nothing itself.
//
// Every value is computed lane by lane with the same operations whichever way a chunk is cut
// into registers, so results never depend on the host's block size. Lanes past a chunk's end
// compute on whatever the padding holds and are never stored where they could be heard.

using V = Ops::Vector;
constexpr int W = Ops::width;

/** A fixed tap's value at lane 0 of a: (1 - f) a + f b, b being the sample one older. */
inline V tapValue (const float* a, float fraction) noexcept
{
    const auto newer = Ops::load (a);

    if (fraction == 0.0f)
        return newer;

    return Ops::multiplyAdd (Ops::set (fraction), Ops::load (a - 1), Ops::mul (Ops::set (1.0f - fraction), newer));
}

/** Where count samples of a fixed tap read: q[i] is the sample p.whole back as it reads after i
    more writes and q[i - 1] the one behind it. Straight from the line once it is written that
    far and the run does not wrap; otherwise copied, with the line's own rules, into scratch. */
inline const float* tapRun (const DelayLine& line, DelayLine::Position p, int count, float* scratch) noexcept
{
    const auto mask = line.getMask();
    const auto start = (line.getWriteIndex() - p.whole) & mask;

    // start from 1 to mask + 1 - count: the run and the sample behind it lie inside the storage.
    if ((unsigned) (start - 1) <= (unsigned) (mask - count) && p.whole >= 1 && p.whole + 1 <= line.getFilled())
        return line.samples() + start;

    scratch[0] = line.readAhead ({ p.whole + 1, 0.0f }, 0);

    for (int i = 0; i < count; ++i)
        scratch[i + 1] = line.readAhead ({ p.whole, 0.0f }, i);

    return scratch + 1;
}

/** Appends count samples to a line, a non-finite one as 0, as DelayLine::writeBlock does. */
inline void append (DelayLine& line, const float* values, int count) noexcept
{
    const auto index = line.getWriteIndex();

    if (index + count > line.getMask() + 1)
    {
        line.writeBlock (values, count);
        return;
    }

    // Whole registers: lanes past count land in slots no read reaches (DelayLine::spare).
    auto* destination = line.samples() + index;

    for (int g = 0; g < count; g += W)
        Ops::store (destination + g, Ops::finite (Ops::load (values + g)));

    line.advance (count);
}

/** Twelve taps of the channel's own line and twelve, stretched, of the other channel's, each
    weighted by its gain times its share of the linear interpolation. Groups registers cover the
    chunk; 0 stands for as many as groups says (the one-lane build). */
template <int Groups>
inline void earlyReflectionsOf (TankState& t, int channel, int groups) noexcept
{
    constexpr auto fixed = Groups > 0;
    const auto numGroups = fixed ? Groups : groups;
    const auto count = numGroups * W;
    const auto& own = t.earlyLines[(size_t) channel];
    const auto& other = t.earlyLines[(size_t) (1 - channel)];
    const auto& taps = t.earlyTaps[(size_t) channel];
    V sums[fixed ? Groups : maxTankChunk];

    for (int k = 0; k < numGroups; ++k)
        sums[k] = Ops::set (0.0f);

    for (size_t n = 0; n < (size_t) TankState::numTaps; ++n)
    {
        const auto& tap = taps[n];
        const auto* a = tapRun (own, tap.own, count, t.tapScratch[0].data());
        const auto* b = tapRun (other, tap.cross, count, t.tapScratch[1].data());
        const auto ownNewer = Ops::set (tap.ownNewer), ownOlder = Ops::set (tap.ownOlder);
        const auto crossNewer = Ops::set (tap.crossNewer), crossOlder = Ops::set (tap.crossOlder);

        for (int k = 0; k < numGroups; ++k)
        {
            sums[k] = Ops::multiplyAdd (ownNewer, Ops::load (a + k * W), sums[k]);
            sums[k] = Ops::multiplyAdd (crossNewer, Ops::load (b + k * W), sums[k]);
            sums[k] = Ops::multiplyAdd (crossOlder, Ops::load (b + k * W - 1), sums[k]);
        }

        if (tap.ownOlder != 0.0f)
            for (int k = 0; k < numGroups; ++k)
                sums[k] = Ops::multiplyAdd (ownOlder, Ops::load (a + k * W - 1), sums[k]);
    }

    for (int k = 0; k < numGroups; ++k)
        Ops::store (t.early[(size_t) channel].data() + k * W, sums[k]);
}

/** earlyReflectionsOf with the number of registers fixed at compile time, so the sums stay in registers. */
template <int Groups>
inline void earlyReflectionsUpTo (TankState& t, int channel, int groups) noexcept
{
    if constexpr (Groups > 1)
        if (groups < Groups)
            return earlyReflectionsUpTo<Groups - 1> (t, channel, groups);

    earlyReflectionsOf<Groups> (t, channel, groups);
}

inline void earlyReflections (TankState& t, int channel, int count) noexcept
{
    const auto groups = (count + W - 1) / W;

    if constexpr (W == 1)
        earlyReflectionsOf<0> (t, channel, groups);
    else
        earlyReflectionsUpTo<maxTankChunk / W> (t, channel, groups);
}

/** The channel's input through its chain of allpasses, a register of samples at a time where
    the allpass is at least that long, else sample by sample. */
inline void diffuse (TankState& t, int channel, int count) noexcept
{
    auto* v = t.diffused[(size_t) channel].data();
    const auto* input = t.input[(size_t) channel].data();

    for (int g = 0; g < count; g += W)
        Ops::store (v + g, Ops::load (input + g));

    const auto coefficient = t.allpassCoefficient;
    const auto c = Ops::set (coefficient);
    alignas (32) float written[W];

    for (size_t m = 0; m < (size_t) t.allpassCount; ++m)
    {
        auto& line = t.allpassLines[(size_t) channel][m];
        const auto tap = t.allpassTaps[(size_t) channel][m];

        if (tap.whole < W)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto y = line.read (tap) - coefficient * v[i];
                line.write (v[i] + coefficient * y);
                v[i] = y;
            }

            continue;
        }

        // The whole chunk in place where the line is written that far and neither the reads nor
        // the writes wrap: a group reads what the groups before it stored.
        const auto storage = line.getMask() + 1;
        const auto writeIndex = line.getWriteIndex();
        const auto start = (writeIndex - tap.whole) & line.getMask();

        if (tap.whole + 1 <= line.getFilled() && start >= 1 && start + count <= storage && writeIndex + count <= storage)
        {
            auto* memory = line.samples();

            for (int g = 0; g < count; g += W)
            {
                const auto x = Ops::load (v + g);
                const auto y = Ops::sub (tapValue (memory + start + g, tap.fraction), Ops::mul (c, x));
                Ops::store (memory + writeIndex + g, Ops::finite (Ops::multiplyAdd (c, y, x)));
                Ops::store (v + g, y);
            }

            line.advance (count);
            continue;
        }

        for (int g = 0; g < count; g += W)
        {
            const auto lanes = count - g < W ? count - g : W;
            const auto* a = tapRun (line, tap, lanes, t.tapScratch[0].data());
            const auto x = Ops::load (v + g);
            const auto y = Ops::sub (tapValue (a, tap.fraction), Ops::mul (c, x));
            Ops::store (written, Ops::multiplyAdd (c, y, x));
            append (line, written, lanes);
            Ops::store (v + g, y);
        }
    }
}

/** One line's modulated reads for the chunk: its length plus the oscillator's offset, linearly
    interpolated. Where the whole delay holds over the chunk it loads straight from the line;
    otherwise a register at a time, and lane by lane where the register's whole delays differ. */
inline void readLine (const TankState& t, size_t n, int count, int offset, float* out) noexcept
{
    const auto& line = t.lines[n];
    const auto* memory = line.samples();
    const auto storage = line.getMask() + 1;
    const auto lengthWhole = (int) t.lineLengths[n];
    const auto* stepCos = t.stepCos[n].data() + offset;
    const auto* stepSin = t.stepSin[n].data() + offset;
    const auto sine = t.sineStart[n], cosine = t.cosineStart[n];
    const auto sineStart = Ops::set (sine), cosineStart = Ops::set (cosine);
    const auto one = Ops::set (1.0f);

    // A full line holds every position the reads reach (ReverbTank sizes it so).
    const auto written = line.isFull();

    // At a steady depth the offsets of a chunk (at most 0.01 of a cycle) lie between those at its
    // ends, or beyond them by less than a hundred-thousandth of the depth: when that range holds
    // one whole delay, every read of the chunk loads straight from one run of the line.
    if (written && t.steadyModulation)
    {
        const auto depth = t.modulationSamples[0];
        const auto first = Ops::multiplyAddScalar (cosine, stepSin[0], sine * stepCos[0]) * depth;
        const auto last = Ops::multiplyAddScalar (cosine, stepSin[count - 1], sine * stepCos[count - 1]) * depth;
        const auto margin = std::abs (depth) * 1.0e-5f + 1.0e-6f;
        const auto below = std::floor ((first < last ? first : last) - margin);
        const auto slot = (line.getWriteIndex() - lengthWhole - (int) below) & line.getMask();

        if (below == std::floor ((first < last ? last : first) + margin) && slot >= 1 && slot + count <= storage)
        {
            const auto whole = Ops::set (below);
            const auto scale = Ops::set (depth);

            for (int g = 0; g < count; g += W)
            {
                const auto shift = Ops::mul (Ops::multiplyAdd (cosineStart, Ops::load (stepSin + g), Ops::mul (sineStart, Ops::load (stepCos + g))), scale);
                const auto fraction = Ops::sub (shift, whole);
                Ops::store (out + g, Ops::multiplyAdd (fraction, Ops::load (memory + slot + g - 1),
                                                       Ops::mul (Ops::sub (one, fraction), Ops::load (memory + slot + g))));
            }

            return;
        }
    }

    for (int g = 0; g < count; g += W)
    {
        const auto lanes = count - g < W ? count - g : W;
        const auto shift = Ops::mul (Ops::multiplyAdd (cosineStart, Ops::load (stepSin + g), Ops::mul (sineStart, Ops::load (stepCos + g))),
                                     Ops::load (t.modulationSamples.data() + g));
        const auto floors = Ops::floor (shift);
        const auto fraction = Ops::sub (shift, floors);
        V newer, older;
        auto direct = false;

        if (written && Ops::sameAsFirst (floors, lanes))
        {
            const auto slot = (line.getWriteIndex() + g - lengthWhole - (int) Ops::firstLane (floors)) & line.getMask();

            if (slot >= 1 && slot + lanes <= storage)
            {
                newer = Ops::load (memory + slot);
                older = Ops::load (memory + slot - 1);
                direct = true;
            }
        }

        if (! direct)
        {
            alignas (32) float wholes[W], a[W], b[W];
            Ops::store (wholes, floors);

            for (int j = 0; j < W; ++j)
            {
                const auto whole = lengthWhole + (int) wholes[j];
                a[j] = j < lanes ? line.readAhead ({ whole, 0.0f }, g + j) : 0.0f;
                b[j] = j < lanes ? line.readAhead ({ whole + 1, 0.0f }, g + j) : 0.0f;
            }

            newer = Ops::load (a);
            older = Ops::load (b);
        }

        Ops::store (out + g, Ops::multiplyAdd (fraction, older, Ops::mul (Ops::sub (one, fraction), newer)));
    }
}

/** One stage of the transform: rows Span apart become their sum and difference. */
template <int Span>
inline void butterflies (V* rows) noexcept
{
    for (int block = 0; block < numLines; block += 2 * Span)
        for (int p = block; p < block + Span; ++p)
        {
            const auto upper = rows[p];
            const auto lower = rows[p + Span];
            rows[p] = Ops::add (upper, lower);
            rows[p + Span] = Ops::sub (upper, lower);
        }
}

/** The unnormalised Walsh-Hadamard transform of sixteen rows, butterflies at spans 1, 2, 4, 8. */
inline void hadamard (V* rows) noexcept
{
    butterflies<1> (rows);
    butterflies<2> (rows);
    butterflies<4> (rows);
    butterflies<8> (rows);
}

/** The network: modulated reads, late outputs, two-band decay (lines side by side in registers,
    a sample at a time), the feedback matrix and the writes with the diffused input. */
inline void network (TankState& t, int count, int offset) noexcept
{
    for (size_t n = 0; n < (size_t) numLines; ++n)
        readLine (t, n, count, offset, t.lineOut[n].data());

    const auto quarter = Ops::set (0.25f);
    const auto negativeQuarter = Ops::set (-0.25f);

    for (int g = 0; g < count; g += W)
    {
        auto left = Ops::set (0.0f), right = Ops::set (0.0f);

        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            const auto w = Ops::load (t.lineOut[n].data() + g);
            left = Ops::multiplyAdd ((n & 1) != 0 ? negativeQuarter : quarter, w, left);
            right = Ops::multiplyAdd ((n & 2) != 0 ? negativeQuarter : quarter, w, right);
        }

        Ops::store (t.lateLeft.data() + g, left);
        Ops::store (t.lateRight.data() + g, right);

        // The diffused input each line takes: the two channels with the signs of bits 2 and 3.
        const auto l = Ops::load (t.diffused[0].data() + g);
        const auto r = Ops::load (t.diffused[1].data() + g);

        for (size_t k = 0; k < 4; ++k)
        {
            const auto leftSign = Ops::set ((k & 1) != 0 ? -1.0f : 1.0f);
            const auto rightSign = Ops::set ((k & 2) != 0 ? -1.0f : 1.0f);
            Ops::store (t.injected[k].data() + g, Ops::mul (quarter, Ops::add (Ops::mul (leftSign, l), Ops::mul (rightSign, r))));
        }
    }

    constexpr int blocks = numLines / W;
    const auto g0 = Ops::set (t.dampingCoefficient);
    V states[blocks], lowGains[blocks], highGains[blocks];

    for (int b = 0; b < blocks; ++b)
    {
        states[b] = Ops::load (t.dampingStates.data() + b * W);
        lowGains[b] = Ops::load (t.lowGains.data() + b * W);
        highGains[b] = Ops::load (t.highGains.data() + b * W);
    }

    for (int g = 0; g < count; g += W)
    {
        const auto lanes = count - g < W ? count - g : W;
        V rows[numLines];

        for (size_t n = 0; n < (size_t) numLines; ++n)
            rows[n] = Ops::load (t.lineOut[n].data() + g);

        // Rows of samples become rows of lines: rows[b W + j] holds sample j of lines b W ...
        for (int b = 0; b < blocks; ++b)
            Ops::transpose (rows + b * W);

        for (int j = 0; j < lanes; ++j)
            for (int b = 0; b < blocks; ++b)
            {
                const auto w = rows[b * W + j];
                const auto v = Ops::mul (Ops::sub (w, states[b]), g0);
                const auto low = Ops::add (states[b], v);
                states[b] = Ops::add (low, v);
                rows[b * W + j] = Ops::multiplyAdd (lowGains[b], low, Ops::mul (highGains[b], Ops::sub (w, low)));
            }

        for (int b = 0; b < blocks; ++b)
            Ops::transpose (rows + b * W);

        hadamard (rows);

        for (size_t n = 0; n < (size_t) numLines; ++n)
        {
            const auto injected = Ops::load (t.injected[((n >> 2) & 1) | (((n >> 3) & 1) << 1)].data() + g);
            Ops::store (t.lineIn[n].data() + g, Ops::multiplyAdd (Ops::set (t.feedbackGain[n]), rows[t.feedbackSource[n]], injected));
        }
    }

    for (int b = 0; b < blocks; ++b)
        Ops::store (t.dampingStates.data() + b * W, states[b]);

    for (size_t n = 0; n < (size_t) numLines; ++n)
        append (t.lines[n], t.lineIn[n].data(), count);
}

/** The whole chunk: ReverbKernels::tankChunk. */
inline void runChunk (TankState& t, int count, int offset) noexcept
{
    earlyReflections (t, 0, count);
    earlyReflections (t, 1, count);
    diffuse (t, 0, count);
    diffuse (t, 1, count);
    append (t.earlyLines[0], t.input[0].data(), count);
    append (t.earlyLines[1], t.input[1].data(), count);
    network (t, count, offset);

    const auto one = Ops::set (1.0f);

    for (int g = 0; g < count; g += W)
    {
        const auto balance = Ops::load (t.lateBalance.data() + g);
        const auto earlyShare = Ops::sub (one, balance);
        Ops::store (t.output[0].data() + g, Ops::multiplyAdd (Ops::load (t.lateLeft.data() + g), balance,
                                                              Ops::mul (earlyShare, Ops::load (t.early[0].data() + g))));
        Ops::store (t.output[1].data() + g, Ops::multiplyAdd (Ops::load (t.lateRight.data() + g), balance,
                                                              Ops::mul (earlyShare, Ops::load (t.early[1].data() + g))));
    }
}

/** One register of output: Frame::mixDryWet, Frame::BypassFade::apply and Frame::finiteOrZero. */
template <typename O>
inline typename O::Vector outputLanes (const OutputSignals& s, int i) noexcept
{
    const auto one = O::set (1.0f);
    const auto dry = O::load (s.dry + i);
    const auto mix = O::load (s.mix + i);
    const auto bypass = O::load (s.bypass + i);
    const auto wet = O::mul (O::load (s.wet + i), O::load (s.duckGain + i));
    const auto processed = O::mul (O::add (O::mul (dry, O::sub (one, mix)), O::mul (wet, mix)), O::load (s.gain + i));
    const auto faded = O::add (O::mul (processed, O::sub (one, bypass)), O::mul (dry, bypass));
    return O::finite (O::selectAtLeast (bypass, one, dry, faded));
}

/** ReverbKernels::mixOutput. */
inline void mixOutput (const OutputSignals& signals, float* destination, int count) noexcept
{
    auto i = 0;

    for (; i + W <= count; i += W)
        Ops::store (destination + i, outputLanes<Ops> (signals, i));

    for (; i < count; ++i)
        destination[i] = outputLanes<ScalarOps> (signals, i);
}

/** ReverbKernels::largestMagnitude; a NaN sample leaves the maximum as it was. */
inline float largestMagnitude (const float* samples, int count) noexcept
{
    auto largest = Ops::set (0.0f);
    auto i = 0;

    for (; i + W <= count; i += W)
        largest = Ops::max (Ops::abs (Ops::load (samples + i)), largest);

    auto result = Ops::largestLane (largest);

    for (; i < count; ++i)
        result = ScalarOps::max (ScalarOps::abs (samples[i]), result);

    return result;
}
