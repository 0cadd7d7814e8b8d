// The stereo chunk kernel, included once per instruction-set build (SlotKernels.cpp). The build's
// namespace provides SectionQuad: one state-variable section for two stereo pairs of lanes with
// their own coefficients. Every lane computes exactly what SlotKernels::runSlotWith computes for
// it; only the order of independent work differs.
//
// A Global slot's detector hears the dry input and its dynamic gain follows the detector alone,
// so the detectors of all Global slots run first, two slots at a time. Its band filter (the
// detector's twin on the slot's output) feeds the signal only through saturation: slots that
// saturate run it in line (with four-lane registers in a pass of its own before the shaper), the
// others keep their filtered signal and run it after the chunk, two slots at a time, so it is
// always settled when saturation starts. What stays in the signal path of a slot without
// saturation is its cascade alone.

namespace
{
__m128d pairOf (double left, double right) noexcept { return _mm_set_pd (right, left); }
double lowOf (__m128d v) noexcept { return _mm_cvtsd_f64 (v); }
double highOf (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

__m128d select (__m128d mask, __m128d whenTrue, __m128d whenFalse) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, whenTrue), _mm_andnot_pd (mask, whenFalse));
}

__m128d magnitude (__m128d v) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), v); }

/** The lanes of whenTrue where mask is set, else those of whenFalse (mask lanes all ones or all
    zeros), without the branches a compiler may make of a blend. */
template <typename Wide>
forcedinline Wide selectQuad (Wide mask, Wide whenTrue, Wide whenFalse) noexcept
{
    return _mm256_or_pd (_mm256_and_pd (mask, whenTrue), _mm256_andnot_pd (mask, whenFalse));
}

/** stateVariablePair without the finiteness check. */
forcedinline __m128d stateVariablePairUnchecked (__m128d& s1, __m128d& s2, __m128d x, const FilterSection& s) noexcept
{
    const auto a2 = _mm_set1_pd (s.a2);
    const auto d = _mm_sub_pd (x, s2);
    const auto bp = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.a1), s1), _mm_mul_pd (a2, d));
    const auto lp = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (a2, s1)), _mm_mul_pd (_mm_set1_pd (s.a3), d));
    const auto two = _mm_set1_pd (2.0);
    s1 = _mm_sub_pd (_mm_mul_pd (two, bp), s1);
    s2 = _mm_sub_pd (_mm_mul_pd (two, lp), s2);
    const auto y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.m0), x), _mm_mul_pd (_mm_set1_pd (s.m1), bp)),
                               _mm_mul_pd (_mm_set1_pd (s.m2), lp));
    return y;
}

/** stateVariablePairUnchecked whose output joins a sum, which turns non-finite for good once an
    output does; a caller that finds it or an end state non-finite (nonFiniteAfter) runs the
    stretch again with the checks. */
forcedinline __m128d stateVariablePairUnchecked (__m128d& s1, __m128d& s2, __m128d x, const FilterSection& s, __m128d& outputs) noexcept
{
    const auto y = stateVariablePairUnchecked (s1, s2, x, s);
    outputs = _mm_add_pd (outputs, y);
    return y;
}

/** After a stretch of stateVariablePairUnchecked: whether a value stateVariablePair checks may
    have been non-finite on the way. Each update subtracts a state's old value from its new one,
    so a state that turns non-finite stays so: the end states tell for the states, the outputs'
    sum for the outputs. */
bool nonFiniteAfter (__m128d outputs, __m128d s1, __m128d s2) noexcept
{
    return ! allFinite (_mm_add_pd (_mm_add_pd (outputs, s1), s2));
}

/** Frame::processSectionPair for a section known to be a state-variable one (not a one-pole). */
forcedinline __m128d stateVariablePair (__m128d& s1, __m128d& s2, __m128d x, const FilterSection& s) noexcept
{
    const auto a2 = _mm_set1_pd (s.a2);
    const auto d = _mm_sub_pd (x, s2);
    const auto bp = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.a1), s1), _mm_mul_pd (a2, d));
    const auto lp = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (a2, s1)), _mm_mul_pd (_mm_set1_pd (s.a3), d));
    const auto two = _mm_set1_pd (2.0);
    s1 = _mm_sub_pd (_mm_mul_pd (two, bp), s1);
    s2 = _mm_sub_pd (_mm_mul_pd (two, lp), s2);
    const auto y = _mm_add_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (s.m0), x), _mm_mul_pd (_mm_set1_pd (s.m1), bp)),
                               _mm_mul_pd (_mm_set1_pd (s.m2), lp));

    if (! allFinite (_mm_add_pd (_mm_add_pd (s1, s2), y))) [[unlikely]]
    {
        s1 = zeroUnlessFinite (s1);
        s2 = zeroUnlessFinite (s2);
        return zeroUnlessFinite (y);
    }

    return y;
}

/** Stands in for a missing slot of a group: it filters nothing on silence. */
struct IdleSlot
{
    FilterSection section {};
    std::array<SectionState, 2> state {};
    double zero = 0.0;
};

/** The detectors, levels and dynamic gains of up to 2 x Quads Global slots over a stereo chunk
    (null slots stand idle): per slot the detector on the dry pair, the mean square of its lanes,
    the smoothed level and the attack/release glide of the dynamic gain. The slots run side by
    side, so their recursions overlap. */
/** detect for 4 x Groups slots with both sections' outputs in four-lane registers, so the levels
    and gains of four slots run in one register, lanes in the order first, third, second, fourth
    of each four. Unchecked, the sections run without their finiteness checks and the mean
    squares without theirs; a non-finite value anywhere runs the chunk again, checked. */
template <typename Quad, int Groups, bool Checked = false>
void detectWide (EqBandState* const* slots, int length, double levelCoefficient, const Chunk& c) noexcept
{
    IdleSlot idle;
    const auto section = [&idle] (EqBandState* s) -> const FilterSection& { return s != nullptr ? s->detector : idle.section; };
    const auto state = [&idle] (EqBandState* s) -> std::array<SectionState, 2>& { return s != nullptr ? s->detectorInState : idle.state; };
    const auto field = [slots] (size_t k, double EqBandState::* member) { return slots[k] != nullptr ? slots[k]->*member : 0.0; };

    Quad quads[2 * Groups];
    __m256d power[Groups], gain[Groups], target[Groups], attack[Groups], release[Groups], targetMagnitude[Groups];
    const auto sign = _mm256_set1_pd (-0.0);
    const auto zero = _mm256_setzero_pd();
    auto gliding = false;

    for (size_t g = 0; g < (size_t) Groups; ++g)
    {
        auto* const* four = slots + 4 * g;
        const auto lanes = [&field, g] (double EqBandState::* member) {
            return _mm256_set_pd (field (4 * g + 3, member), field (4 * g + 1, member), field (4 * g + 2, member), field (4 * g, member));
        };
        quads[2 * g] = Quad (section (four[0]), section (four[1]), state (four[0]), state (four[1]));
        quads[2 * g + 1] = Quad (section (four[2]), section (four[3]), state (four[2]), state (four[3]));
        power[g] = lanes (&EqBandState::detectorPower);
        gain[g] = lanes (&EqBandState::dynamicGainDb);
        target[g] = lanes (&EqBandState::targetGainDb);
        attack[g] = lanes (&EqBandState::attackCoefficient);
        release[g] = lanes (&EqBandState::releaseCoefficient);
        targetMagnitude[g] = _mm256_andnot_pd (sign, target[g]);

        // A gain at its target stays there for the chunk: the glide would give the target again.
        gliding = gliding || _mm256_movemask_pd (_mm256_cmp_pd (gain[g], target[g], _CMP_NEQ_UQ)) != 0;
    }

    const auto coefficient = _mm256_set1_pd (levelCoefficient);
    const auto half = _mm256_set1_pd (0.5);
    const auto silent = _mm256_set1_pd (1.0e-25);
    auto sums = zero;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const auto dry = _mm256_broadcast_pd ((const __m128d*) &c.dry[2 * i]);

        for (size_t g = 0; g < (size_t) Groups; ++g)
        {
            const auto d1 = Checked ? quads[2 * g].processWide (dry) : quads[2 * g].processUnchecked (dry);
            const auto d2 = Checked ? quads[2 * g + 1].processWide (dry) : quads[2 * g + 1].processUnchecked (dry);

            // Per slot d_left^2 / 2 + d_right^2 / 2, as in detect.
            auto sum = _mm256_hadd_pd (_mm256_mul_pd (_mm256_mul_pd (d1, d1), half), _mm256_mul_pd (_mm256_mul_pd (d2, d2), half));

            if constexpr (Checked)
            {
                sum = zeroUnlessFinite (sum);
                const auto p = _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (power[g], sum), coefficient), sum);
                power[g] = _mm256_and_pd (p, _mm256_and_pd (finiteMask (p), _mm256_cmp_pd (_mm256_andnot_pd (sign, p), silent, _CMP_GT_OQ)));
            }
            else
            {
                // A non-finite output makes its square and the sum of sums non-finite. With finite
                // sums the level, a weighted mean of two values >= 0, is finite and >= 0 itself.
                sums = _mm256_add_pd (sums, sum);
                const auto p = _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (power[g], sum), coefficient), sum);
                power[g] = _mm256_and_pd (p, _mm256_cmp_pd (p, silent, _CMP_GT_OQ));
            }

            if (gliding)
            {
                const auto rate = selectQuad (_mm256_cmp_pd (targetMagnitude[g], _mm256_andnot_pd (sign, gain[g]), _CMP_GT_OQ), attack[g], release[g]);
                const auto glided = _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (gain[g], target[g]), rate), target[g]);
                gain[g] = selectQuad (_mm256_cmp_pd (gain[g], target[g], _CMP_NEQ_UQ), glided, gain[g]);
            }
        }
    }

    // A non-finite value anywhere runs the chunk again from the slots' states, checked.
    if constexpr (! Checked)
    {
        auto again = ! allFinite (sums);

        for (auto& quad : quads)
            again = again || quad.nonFiniteAfter (zero);

        if (again) [[unlikely]]
        {
            detectWide<Quad, Groups, true> (slots, length, levelCoefficient, c);
            return;
        }
    }

    constexpr size_t lane[4] { 0, 2, 1, 3 };

    for (size_t g = 0; g < (size_t) Groups; ++g)
    {
        auto* const* four = slots + 4 * g;
        quads[2 * g].storeTo (state (four[0]), state (four[1]));
        quads[2 * g + 1].storeTo (state (four[2]), state (four[3]));
        alignas (32) double powers[4], gains[4];
        _mm256_store_pd (powers, power[g]);
        _mm256_store_pd (gains, gain[g]);

        for (size_t k = 0; k < 4; ++k)
        {
            if (four[k] != nullptr)
            {
                four[k]->detectorPower = powers[lane[k]];
                four[k]->dynamicGainDb = gains[lane[k]];
            }
        }
    }
}

template <int Quads>
void detect (EqBandState* const* slots, int length, double levelCoefficient, const Chunk& c) noexcept
{
    if constexpr (Quads % 2 == 0 && SectionQuad::wide)
    {
        detectWide<SectionQuad, Quads / 2> (slots, length, levelCoefficient, c);
        return;
    }

    IdleSlot idle;
    const auto section = [&idle] (EqBandState* s) -> const FilterSection& { return s != nullptr ? s->detector : idle.section; };
    const auto state = [&idle] (EqBandState* s) -> std::array<SectionState, 2>& { return s != nullptr ? s->detectorInState : idle.state; };
    const auto field = [] (EqBandState* s, double EqBandState::* member) { return s != nullptr ? s->*member : 0.0; };

    std::array<SectionQuad, (size_t) Quads> detectors {};
    __m128d power[Quads], gain[Quads], target[Quads], attack[Quads], release[Quads], targetMagnitude[Quads];
    auto gliding = false;

    for (size_t q = 0; q < (size_t) Quads; ++q)
    {
        auto* first = slots[2 * q];
        auto* second = slots[2 * q + 1];
        detectors[q] = SectionQuad (section (first), section (second), state (first), state (second));
        const auto pair = [&] (double EqBandState::* member) { return pairOf (field (first, member), field (second, member)); };
        power[q] = pair (&EqBandState::detectorPower);
        gain[q] = pair (&EqBandState::dynamicGainDb);
        target[q] = pair (&EqBandState::targetGainDb);
        attack[q] = pair (&EqBandState::attackCoefficient);
        release[q] = pair (&EqBandState::releaseCoefficient);
        targetMagnitude[q] = magnitude (target[q]);

        // A gain at its target stays there for the chunk: the glide would give the target again.
        gliding = gliding || _mm_movemask_pd (_mm_cmpneq_pd (gain[q], target[q])) != 0;
    }

    const auto coefficient = _mm_set1_pd (levelCoefficient);
    const auto half = _mm_set1_pd (0.5);
    const auto silent = _mm_set1_pd (1.0e-25);

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const auto dry = _mm_load_pd (&c.dry[2 * i]);

        for (size_t q = 0; q < (size_t) Quads; ++q)
        {
            __m128d d1, d2;
            detectors[q].process (dry, dry, d1, d2);

            // Per slot d_left^2 / 2 + d_right^2 / 2 (halving is exact: the product by 0.5 is the quotient by 2).
            const auto s1 = _mm_mul_pd (_mm_mul_pd (d1, d1), half);
            const auto s2 = _mm_mul_pd (_mm_mul_pd (d2, d2), half);
            auto sum = _mm_add_pd (_mm_unpacklo_pd (s1, s2), _mm_unpackhi_pd (s1, s2));
            sum = zeroUnlessFinite (sum);

            auto p = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (power[q], sum), coefficient), sum);
            power[q] = _mm_and_pd (p, _mm_and_pd (finiteMask (p), _mm_cmpgt_pd (magnitude (p), silent)));

            // Attack while the gain moves away from 0 dB, release while it returns.
            if (gliding)
            {
                const auto g = gain[q];
                const auto rate = select (_mm_cmpgt_pd (targetMagnitude[q], magnitude (g)), attack[q], release[q]);
                const auto glided = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (g, target[q]), rate), target[q]);
                gain[q] = select (_mm_cmpneq_pd (g, target[q]), glided, g);
            }
        }
    }

    for (size_t q = 0; q < (size_t) Quads; ++q)
    {
        auto* first = slots[2 * q];
        auto* second = slots[2 * q + 1];
        detectors[q].storeTo (state (first), state (second));

        if (first != nullptr)
        {
            first->detectorPower = lowOf (power[q]);
            first->dynamicGainDb = lowOf (gain[q]);
        }

        if (second != nullptr)
        {
            second->detectorPower = highOf (power[q]);
            second->dynamicGainDb = highOf (gain[q]);
        }
    }
}

/** The band filters of up to 2 x Quads Global slots without saturation (null slots stand idle)
    over the signals their cascades produced in the chunk, side by side; the shapers wait,
    settled on the last band sample, for saturation to start. */
template <int Quads, typename Quad = SectionQuad>
void bandOut (EqBandState* const* slots, const double* const* signals, int length) noexcept
{
    IdleSlot idle;
    const auto section = [&idle] (EqBandState* s) -> const FilterSection& { return s != nullptr ? s->detector : idle.section; };
    const auto state = [&idle] (EqBandState* s) -> std::array<SectionState, 2>& { return s != nullptr ? s->bandOutState : idle.state; };
    static constexpr std::array<double, 2 * Chunk::capacity> silence {};
    const double* inputs[2 * Quads];

    for (size_t k = 0; k < 2 * (size_t) Quads; ++k)
        inputs[k] = signals[k] != nullptr ? signals[k] : silence.data();

    std::array<Quad, (size_t) Quads> filters {};
    __m128d v[2 * Quads];

    for (auto& lane : v)
        lane = _mm_setzero_pd();

    for (size_t q = 0; q < (size_t) Quads; ++q)
        filters[q] = Quad (section (slots[2 * q]), section (slots[2 * q + 1]), state (slots[2 * q]), state (slots[2 * q + 1]));

    if constexpr (Quad::wide)
    {
        // Without the per-sample checks first; a non-finite value anywhere runs it all again with them.
        const auto start = filters;
        auto outputs = _mm256_setzero_pd();
        __m256d out[Quads];

        for (auto& o : out)
            o = _mm256_setzero_pd();

        for (size_t i = 0; i < (size_t) length; ++i)
            for (size_t q = 0; q < (size_t) Quads; ++q)
                out[q] = filters[q].processUnchecked (_mm256_loadu2_m128d (inputs[2 * q + 1] + 2 * i, inputs[2 * q] + 2 * i), outputs);

        auto again = false;

        for (const auto& filter : filters)
            again = again || filter.nonFiniteAfter (outputs);

        if (again) [[unlikely]]
        {
            filters = start;

            for (size_t i = 0; i < (size_t) length; ++i)
                for (size_t q = 0; q < (size_t) Quads; ++q)
                    out[q] = filters[q].processWide (_mm256_loadu2_m128d (inputs[2 * q + 1] + 2 * i, inputs[2 * q] + 2 * i));
        }

        if (length > 0)
        {
            for (size_t q = 0; q < (size_t) Quads; ++q)
            {
                v[2 * q] = _mm256_castpd256_pd128 (out[q]);
                v[2 * q + 1] = _mm256_extractf128_pd (out[q], 1);
            }
        }
    }
    else
    {
        for (size_t i = 0; i < (size_t) length; ++i)
            for (size_t q = 0; q < (size_t) Quads; ++q)
                filters[q].process (_mm_load_pd (inputs[2 * q] + 2 * i), _mm_load_pd (inputs[2 * q + 1] + 2 * i), v[2 * q], v[2 * q + 1]);
    }

    for (size_t q = 0; q < (size_t) Quads; ++q)
        filters[q].storeTo (state (slots[2 * q]), state (slots[2 * q + 1]));

    if (length > 0)
    {
        for (size_t k = 0; k < 2 * (size_t) Quads; ++k)
        {
            if (slots[k] != nullptr)
            {
                slots[k]->saturation[0] = { lowOf (v[k]), 0.0, 0.0 };
                slots[k]->saturation[1] = { highOf (v[k]), 0.0, 0.0 };
            }
        }
    }
}

/** Runs a group function (quads, slots, index of the first) over slots eight at a time, then
    four, then two, a missing last one null; quads is a std::integral_constant, the group's
    number of slot pairs. */
template <typename Group>
void inGroups (EqBandState* const* slots, size_t count, Group&& group) noexcept
{
    size_t k = 0;

    for (; k + 7 < count; k += 8)
        group (std::integral_constant<int, 4> {}, slots + k, k);

    for (; k + 3 < count; k += 4)
        group (std::integral_constant<int, 2> {}, slots + k, k);

    for (; k < count; k += 2)
    {
        EqBandState* pair[2] { slots[k], k + 1 < count ? slots[k + 1] : nullptr };
        group (std::integral_constant<int, 1> {}, pair, k);
    }
}

/** The signal path of a Global slot on a stereo chunk, left and right side by side: its
    cascade, the dynamic cut blend and, when it saturates, its band filter and shaper in line;
    without saturation the cascade's output goes to bandSignal for bandOut. Unchecked, a path
    whose running signal goes on to another unchecked single section need not sum its outputs
    (Feeding): a non-finite one makes that section's states non-finite for good. */
template <bool SingleSection, bool Saturating, int OnlyType = -1, bool Checked = true, bool Feeding = false>
struct StereoPath
{
    StereoPath (EqBandState& slot, double dc, double* signal) noexcept
        : s (slot),
          cut (isCut (slot.settings.shape)),
          cutBlend (_mm_set1_pd (slot.dynamicsAmount * (slot.cutDepth - 1.0))),
          saturationScale (_mm_set1_pd (slot.driveDb / 24.0 * slot.saturationAmount)),
          activity (_mm_set1_pd (slot.activity)),
          driveGain (slot.driveGain),
          dcCoefficient (dc),
          weights (slot.typeWeights),
          cascade (slot.cascade),
          detector (slot.detector),
          bandSignal (signal)
    {
        for (size_t k = 0; k < 3; ++k)
        {
            cascadeS1[k] = pairOf (s.cascadeState[0][k].s1, s.cascadeState[1][k].s1);
            cascadeS2[k] = pairOf (s.cascadeState[0][k].s2, s.cascadeState[1][k].s2);
        }

        if constexpr (Saturating)
        {
            bandS1 = pairOf (s.bandOutState[0].s1, s.bandOutState[1].s1);
            bandS2 = pairOf (s.bandOutState[0].s2, s.bandOutState[1].s2);
            shaper.previousInput = pairOf (s.saturation[0].previousInput, s.saturation[1].previousInput);
            shaper.previousResidual = pairOf (s.saturation[0].previousResidual, s.saturation[1].previousResidual);
            shaper.output = pairOf (s.saturation[0].output, s.saturation[1].output);

            for (int type = 0; type < 3; ++type)
                if (OnlyType < 0 || type == OnlyType)
                    shaper.previousIntegrals[type] = saturateIntegralPair (_mm_mul_pd (_mm_set1_pd (driveGain), shaper.previousInput), type);
        }
    }

    /** One stereo sample of the running signal through the slot: the running signal after it. */
    __m128d step (__m128d x, size_t i) noexcept
    {
        auto y = x;

        if constexpr (SingleSection && ! Checked && Feeding)
            y = stateVariablePairUnchecked (cascadeS1[0], cascadeS2[0], x, cascade.sections[0]);
        else if constexpr (SingleSection && ! Checked)
            y = stateVariablePairUnchecked (cascadeS1[0], cascadeS2[0], x, cascade.sections[0], outputs);
        else if constexpr (SingleSection)
            y = stateVariablePair (cascadeS1[0], cascadeS2[0], x, cascade.sections[0]);
        else
            for (size_t k = 0; k < (size_t) cascade.count; ++k)
                y = Frame::processSectionPair (cascadeS1[k], cascadeS2[k], y, cascade.sections[k]);

        if (cut)
            y = _mm_add_pd (y, _mm_mul_pd (cutBlend, _mm_sub_pd (y, x)));

        if constexpr (Saturating)
        {
            const auto v = stateVariablePair (bandS1, bandS2, y, detector); // a detector is never a one-pole
            y = _mm_add_pd (y, _mm_mul_pd (saturationScale, saturateAntialiasedPair<OnlyType> (shaper, v, driveGain, weights, dcCoefficient)));
        }
        else
        {
            _mm_store_pd (bandSignal + 2 * i, y);
        }

        return _mm_add_pd (x, _mm_mul_pd (_mm_sub_pd (y, x), activity));
    }

    /** Unchecked: whether a value the checks look at may have been non-finite (nonFiniteAfter). */
    bool metNonFinite() const noexcept
    {
        if constexpr (SingleSection && ! Checked)
            return nonFiniteAfter (outputs, cascadeS1[0], cascadeS2[0]);
        else
            return false;
    }

    void finish() noexcept
    {
        if constexpr (Saturating)
        {
            s.saturation[0] = { lowOf (shaper.previousInput), lowOf (shaper.previousResidual), lowOf (shaper.output) };
            s.saturation[1] = { highOf (shaper.previousInput), highOf (shaper.previousResidual), highOf (shaper.output) };
            s.bandOutState[0] = { lowOf (bandS1), lowOf (bandS2) };
            s.bandOutState[1] = { highOf (bandS1), highOf (bandS2) };
        }

        for (size_t k = 0; k < 3; ++k)
        {
            s.cascadeState[0][k] = { lowOf (cascadeS1[k]), lowOf (cascadeS2[k]) };
            s.cascadeState[1][k] = { highOf (cascadeS1[k]), highOf (cascadeS2[k]) };
        }
    }

    EqBandState& s;
    const bool cut;
    const __m128d cutBlend, saturationScale, activity;
    const double driveGain, dcCoefficient;
    const std::array<double, 3> weights;
    const FilterCascade cascade;
    const FilterSection detector;
    double* const bandSignal;
    __m128d cascadeS1[3], cascadeS2[3];
    __m128d bandS1 = _mm_setzero_pd(), bandS2 = _mm_setzero_pd();
    SaturationPair shaper {};
    __m128d outputs = _mm_setzero_pd();
};

/** One Global slot's signal path over a stereo chunk. */
template <bool SingleSection, bool Saturating, int OnlyType = -1>
void runStereoPath (EqBandState& s, int length, double dc, Chunk& c, double* signal) noexcept
{
    // A single section runs without its per-sample check first, from a copy of the signal; a
    // non-finite value anywhere runs the stretch again from the copy with the checks.
    constexpr auto unchecked = SingleSection && ! Saturating;

    if constexpr (unchecked)
    {
        std::copy_n (c.run.begin(), 2 * (size_t) length, c.spare.begin());
        StereoPath<SingleSection, Saturating, OnlyType, false> path (s, dc, signal);

        for (size_t i = 0; i < (size_t) length; ++i)
            _mm_store_pd (&c.run[2 * i], path.step (_mm_load_pd (&c.run[2 * i]), i));

        if (! path.metNonFinite()) [[likely]]
        {
            path.finish();
            return;
        }

        std::copy_n (c.spare.begin(), 2 * (size_t) length, c.run.begin());
    }

    StereoPath<SingleSection, Saturating, OnlyType> path (s, dc, signal);

    for (size_t i = 0; i < (size_t) length; ++i)
        _mm_store_pd (&c.run[2 * i], path.step (_mm_load_pd (&c.run[2 * i]), i));

    path.finish();
}

/** Two consecutive Global slots without saturation in one pass: the second takes each sample
    as the first leaves it, and their cascades' recursions overlap. */
template <bool FirstSingle, bool SecondSingle>
void runStereoPaths (EqBandState& first, EqBandState& second, int length, Chunk& c, double* firstSignal, double* secondSignal) noexcept
{
    // Single sections run without their per-sample checks first, as in runStereoPath.
    if constexpr (FirstSingle || SecondSingle)
    {
        std::copy_n (c.run.begin(), 2 * (size_t) length, c.spare.begin());
        StereoPath<FirstSingle, false, -1, false, SecondSingle> a (first, 0.0, firstSignal);
        StereoPath<SecondSingle, false, -1, false> b (second, 0.0, secondSignal);

        for (size_t i = 0; i < (size_t) length; ++i)
            _mm_store_pd (&c.run[2 * i], b.step (a.step (_mm_load_pd (&c.run[2 * i]), i), i));

        if (! a.metNonFinite() && ! b.metNonFinite()) [[likely]]
        {
            a.finish();
            b.finish();
            return;
        }

        std::copy_n (c.spare.begin(), 2 * (size_t) length, c.run.begin());
    }

    StereoPath<FirstSingle, false> a (first, 0.0, firstSignal);
    StereoPath<SecondSingle, false> b (second, 0.0, secondSignal);

    for (size_t i = 0; i < (size_t) length; ++i)
        _mm_store_pd (&c.run[2 * i], b.step (a.step (_mm_load_pd (&c.run[2 * i]), i), i));

    a.finish();
    b.finish();
}

/** The unchecked pass of runFourSingles with four-lane registers: the first and second slots
    share one register, the third and fourth another, each slot three samples behind the one
    before: in step t the slots take samples t, t - 3, t - 6 and t - 9, each from the running
    signal as the slot before left it three steps earlier, and leave their own output there.
    So the steps do not wait for one another. Each lane computes what StereoPath computes for
    it. False, with the slots' states untouched, when a value was not finite. */
template <typename Quad>
bool runFourSinglesWide (EqBandState* const* slots, int length, Chunk& c, double* const* signals) noexcept
{
    constexpr size_t lag = 3;
    const auto n = (size_t) length;
    const auto states = [slots] (size_t k) { return std::array<SectionState, 2> { slots[k]->cascadeState[0][0], slots[k]->cascadeState[1][0] }; };
    const auto both = [] (auto low, auto high) { return _mm256_set_pd (high, high, low, low); };
    const auto cutMask = [slots] (size_t k) { return isCut (slots[k]->settings.shape) ? -1 : 0; };
    const auto cutBlend = [slots] (size_t k) { return slots[k]->dynamicsAmount * (slots[k]->cutDepth - 1.0); };

    Quad quads[2] { Quad (slots[0]->cascade.sections[0], slots[1]->cascade.sections[0], states (0), states (1)),
                    Quad (slots[2]->cascade.sections[0], slots[3]->cascade.sections[0], states (2), states (3)) };
    const __m256d activity[2] { both (slots[0]->activity, slots[1]->activity), both (slots[2]->activity, slots[3]->activity) };
    const __m256d blends[2] { both (cutBlend (0), cutBlend (1)), both (cutBlend (2), cutBlend (3)) };
    const __m256d cutLanes[2] {
        _mm256_castsi256_pd (_mm256_set_epi64x (cutMask (1), cutMask (1), cutMask (0), cutMask (0))),
        _mm256_castsi256_pd (_mm256_set_epi64x (cutMask (3), cutMask (3), cutMask (2), cutMask (2)))
    };
    const bool anyCut[2] { cutMask (0) != 0 || cutMask (1) != 0, cutMask (2) != 0 || cutMask (3) != 0 };
    auto outputs = _mm256_setzero_pd();

    // Register q's slots at samples low and low - lag: the cut blend, the band signals and the
    // running signal. Stores only the lanes of samples in the chunk.
    const auto finishStep = [&] (size_t q, size_t low, size_t high, __m256d in, __m256d y, bool lowIn, bool highIn) {
        if (q == 1)
            outputs = _mm256_add_pd (outputs, y); // the fourth slot's output goes on to no other section

        if (anyCut[q])
            y = selectQuad (cutLanes[q], _mm256_add_pd (y, _mm256_mul_pd (blends[q], _mm256_sub_pd (y, in))), y);

        const auto out = _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), activity[q]));

        if (lowIn)
        {
            _mm_store_pd (signals[2 * q] + 2 * low, _mm256_castpd256_pd128 (y));
            _mm_store_pd (&c.run[2 * low], _mm256_castpd256_pd128 (out));
        }

        if (highIn)
        {
            _mm_store_pd (signals[2 * q + 1] + 2 * high, _mm256_extractf128_pd (y, 1));
            _mm_store_pd (&c.run[2 * high], _mm256_extractf128_pd (out, 1));
        }
    };

    // A step at the chunk's edges, where some lanes have no sample: they take silence and keep
    // their states.
    const auto edge = [&] (size_t t) {
        for (size_t q = 0; q < 2; ++q)
        {
            const auto low = t - 2 * q * lag, high = low - lag; // wrap around below 0, so out of the chunk
            const auto lowIn = t >= 2 * q * lag && low < n, highIn = t >= (2 * q + 1) * lag && high < n;

            if (! lowIn && ! highIn)
                continue;

            const auto in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (lowIn ? _mm_load_pd (&c.run[2 * low]) : _mm_setzero_pd()),
                                                  highIn ? _mm_load_pd (&c.run[2 * high]) : _mm_setzero_pd(), 1);
            const auto s1 = quads[q].s1, s2 = quads[q].s2;
            const auto y = quads[q].processUnchecked (in);
            const auto keep = _mm256_castsi256_pd (_mm256_set_epi64x (highIn ? 0 : -1, highIn ? 0 : -1, lowIn ? 0 : -1, lowIn ? 0 : -1));
            quads[q].s1 = selectQuad (keep, s1, quads[q].s1);
            quads[q].s2 = selectQuad (keep, s2, quads[q].s2);
            finishStep (q, low, high, in, _mm256_andnot_pd (keep, y), lowIn, highIn);
        }
    };

    constexpr auto span = 3 * lag; // the fourth slot's delay
    size_t t = 0;

    for (; t < std::min (span, n); ++t)
        edge (t);

    for (; t < n; ++t)
    {
        for (size_t q = 0; q < 2; ++q)
        {
            const auto low = t - 2 * q * lag, high = low - lag;
            const auto in = _mm256_loadu2_m128d (&c.run[2 * high], &c.run[2 * low]);
            finishStep (q, low, high, in, quads[q].processUnchecked (in), true, true);
        }
    }

    for (; t < n + span; ++t)
        edge (t);

    if (quads[0].nonFiniteAfter (_mm256_setzero_pd()) || quads[1].nonFiniteAfter (outputs)) [[unlikely]]
        return false;

    for (size_t q = 0; q < 2; ++q)
    {
        std::array<SectionState, 2> low, high;
        quads[q].storeTo (low, high);
        slots[2 * q]->cascadeState[0][0] = low[0];
        slots[2 * q]->cascadeState[1][0] = low[1];
        slots[2 * q + 1]->cascadeState[0][0] = high[0];
        slots[2 * q + 1]->cascadeState[1][0] = high[1];
    }

    return true;
}

/** Four consecutive Global slots, each a single state-variable section without saturation, in
    one pass. Each takes every sample as the one before leaves it, one step later: in step t the
    first slot takes sample t, the second sample t - 1 and so on, so the four recursions of a
    step do not wait for one another. Unchecked first, as in runStereoPath. */
template <typename Quad = SectionQuad>
void runFourSingles (EqBandState* const* slots, int length, Chunk& c, double* const* signals) noexcept
{
    const auto run = [&c, length] (auto& a, auto& b, auto& p, auto& q) {
        const auto n = (size_t) length;
        auto xa = _mm_setzero_pd(), xb = xa, xc = xa; // each slot's output of the previous step

        const auto edge = [&] (size_t t) {
            if (t >= 3 && t - 3 < n)
                _mm_store_pd (&c.run[2 * (t - 3)], q.step (xc, t - 3));

            if (t >= 2 && t - 2 < n)
                xc = p.step (xb, t - 2);

            if (t >= 1 && t - 1 < n)
                xb = b.step (xa, t - 1);

            if (t < n)
                xa = a.step (_mm_load_pd (&c.run[2 * t]), t);
        };

        size_t t = 0;

        for (; t < std::min<size_t> (3, n); ++t)
            edge (t);

        for (; t < n; ++t)
        {
            _mm_store_pd (&c.run[2 * (t - 3)], q.step (xc, t - 3));
            xc = p.step (xb, t - 2);
            xb = b.step (xa, t - 1);
            xa = a.step (_mm_load_pd (&c.run[2 * t]), t);
        }

        for (; t < n + 3; ++t)
            edge (t);
    };

    std::copy_n (c.run.begin(), 2 * (size_t) length, c.spare.begin());

    if constexpr (Quad::wide)
    {
        if (runFourSinglesWide<Quad> (slots, length, c, signals)) [[likely]]
            return;
    }
    else
    {
        StereoPath<true, false, -1, false, true> a (*slots[0], 0.0, signals[0]), b (*slots[1], 0.0, signals[1]),
                                                 p (*slots[2], 0.0, signals[2]);
        StereoPath<true, false, -1, false> q (*slots[3], 0.0, signals[3]);
        run (a, b, p, q);

        if (! a.metNonFinite() && ! b.metNonFinite() && ! p.metNonFinite() && ! q.metNonFinite()) [[likely]]
        {
            a.finish();
            b.finish();
            p.finish();
            q.finish();
            return;
        }
    }

    std::copy_n (c.spare.begin(), 2 * (size_t) length, c.run.begin());
    StereoPath<true, false> a (*slots[0], 0.0, signals[0]), b (*slots[1], 0.0, signals[1]),
                            p (*slots[2], 0.0, signals[2]), q (*slots[3], 0.0, signals[3]);
    run (a, b, p, q);
    a.finish();
    b.finish();
    p.finish();
    q.finish();
}

/** saturateIntegralPair for four lanes (two stereo samples): the same arithmetic lane by lane. */
template <int Type>
forcedinline __m256d saturateIntegralQuad (__m256d x) noexcept
{
    const auto sign = _mm256_set1_pd (-0.0);
    const auto a = _mm256_andnot_pd (sign, x);

    if constexpr (Type == transistor)
        return selectQuad (_mm256_cmp_pd (a, _mm256_set1_pd (0.6), _CMP_LE_OS), _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), x), x),
                           _mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (0.6), a), _mm256_set1_pd (0.18)));

    const auto one = _mm256_set1_pd (1.0);
    const auto x2 = _mm256_mul_pd (x, x);
    const auto inside = _mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), x2), _mm256_div_pd (_mm256_mul_pd (x2, x2), _mm256_set1_pd (12.0)));
    const auto outside = _mm256_add_pd (_mm256_mul_pd (_mm256_sub_pd (a, one), _mm256_set1_pd (2.0 / 3.0)), _mm256_set1_pd (5.0 / 12.0));
    const auto tapeValue = selectQuad (_mm256_cmp_pd (a, one, _CMP_LE_OS), inside, outside);

    if constexpr (Type != tube)
        return tapeValue;

    const auto m = _mm256_min_pd (a, one);
    const auto even = _mm256_mul_pd (_mm256_set1_pd (0.15), _mm256_add_pd (_mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (m, m), m), _mm256_set1_pd (3.0)),
                                                                          _mm256_max_pd (_mm256_sub_pd (a, one), _mm256_setzero_pd())));
    const auto negative = _mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_LT_OS);
    return _mm256_add_pd (tapeValue, selectQuad (negative, _mm256_xor_pd (even, sign), even));
}

/** saturatePair for four lanes, as saturateIntegralQuad. */
template <int Type>
forcedinline __m256d saturateQuad (__m256d x) noexcept
{
    if constexpr (Type == transistor)
        return _mm256_min_pd (_mm256_max_pd (x, _mm256_set1_pd (-0.6)), _mm256_set1_pd (0.6));

    const auto c = _mm256_min_pd (_mm256_max_pd (x, _mm256_set1_pd (-1.0)), _mm256_set1_pd (1.0));
    const auto cubic = _mm256_sub_pd (c, _mm256_div_pd (_mm256_mul_pd (_mm256_mul_pd (c, c), c), _mm256_set1_pd (3.0)));
    return Type == tube ? _mm256_add_pd (cubic, _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.15), c), c)) : cubic;
}

/** The first pass of runSaturatingWide: the slot's cascade with the cut blend (into the chunk's
    spare samples) and its band filter (into its shaper input, a sample late). Unchecked, the
    single section and the band filter run without their finiteness checks; false, with the
    slot's states untouched, when a value those checks look at may have been non-finite. */
template <bool SingleSection, bool Checked>
bool filterSaturating (EqBandState& s, size_t n, Chunk& c) noexcept
{
    auto* const filtered = c.spare.data();
    auto* const band = c.shaperInput.data();
    StereoPath<SingleSection, false, -1, Checked> path (s, 0.0, filtered); // stores the cascade's output at filtered
    auto bandS1 = pairOf (s.bandOutState[0].s1, s.bandOutState[1].s1);
    auto bandS2 = pairOf (s.bandOutState[0].s2, s.bandOutState[1].s2);
    auto bandOutputs = _mm_setzero_pd();
    const auto detector = s.detector; // a detector is never a one-pole

    for (size_t i = 0; i < n; ++i)
    {
        path.step (_mm_load_pd (&c.run[2 * i]), i); // its running signal is not taken: the shaper's pass makes it
        const auto y = _mm_load_pd (filtered + 2 * i);

        if constexpr (Checked)
            _mm_store_pd (band + 2 * i + 2, stateVariablePair (bandS1, bandS2, y, detector));
        else
            _mm_store_pd (band + 2 * i + 2, stateVariablePairUnchecked (bandS1, bandS2, y, detector, bandOutputs));
    }

    if constexpr (! Checked)
        if (path.metNonFinite() || nonFiniteAfter (bandOutputs, bandS1, bandS2)) [[unlikely]]
            return false;

    path.finish();
    s.bandOutState[0] = { lowOf (bandS1), lowOf (bandS2) };
    s.bandOutState[1] = { highOf (bandS1), highOf (bandS2) };
    return true;
}

/** A saturating Global slot over a stereo chunk with four-lane registers, in two passes. Its
    output does not feed back into it, so first its cascade (with the cut blend) and band filter
    run over the chunk, keeping their outputs; then the shaper runs over the band signal two
    samples to a register: each sample's segment starts at the sample before, whose shaper
    antiderivative the register before holds. Only the DC blocker's recursion runs sample by
    sample. Each lane computes what StereoPath computes for it. */
template <bool SingleSection, int OnlyType>
void runSaturatingWide (EqBandState& s, int length, double dc, Chunk& c) noexcept
{
    const auto n = (size_t) length;
    auto* const filtered = c.spare.data();  // the cascade's output with the cut blend
    auto* const band = c.shaperInput.data(); // the band filter's output, a sample late: band[0..1] is the previous one

    // Without the per-sample checks first; a non-finite value anywhere runs the filters again with them.
    if (! filterSaturating<SingleSection, false> (s, n, c)) [[unlikely]]
        filterSaturating<SingleSection, true> (s, n, c);

    const auto driveGain = s.driveGain;
    const auto weights = s.typeWeights;
    const auto sign = _mm256_set1_pd (-0.0);
    const auto b = _mm256_set1_pd (driveGain);
    const auto bb = _mm256_mul_pd (b, b);
    const auto half = _mm256_set1_pd (0.5);
    const auto one = _mm256_set1_pd (1.0);
    const auto tiny = _mm256_set1_pd (1.0e-6);
    const auto scale = _mm256_set1_pd (s.driveDb / 24.0 * s.saturationAmount);
    const auto activity = _mm256_set1_pd (s.activity);
    const auto dcCoefficient = _mm_set1_pd (dc);
    const auto silent = _mm_set1_pd (1.0e-25);
    const auto infinity = _mm_set1_pd (std::numeric_limits<double>::infinity());
    const auto previousInput = pairOf (s.saturation[0].previousInput, s.saturation[1].previousInput);
    auto output = pairOf (s.saturation[0].output, s.saturation[1].output);
    auto residuals = _mm256_insertf128_pd (_mm256_setzero_pd(), pairOf (s.saturation[0].previousResidual, s.saturation[1].previousResidual), 1); // the last sample's in the high lanes
    __m256d integrals[3]; // the last sample's in the high lanes

    _mm_store_pd (band, previousInput);

    const auto used = [&weights] (int type) { return OnlyType >= 0 ? type == OnlyType : weights[(size_t) type] > 1.0e-6; };

    for (int type = 0; type < 3; ++type)
        if (used (type))
            integrals[type] = _mm256_insertf128_pd (_mm256_setzero_pd(), saturateIntegralPair (_mm_mul_pd (_mm_set1_pd (driveGain), previousInput), type), 1);

    // The DC blocker, sample by sample: finite values above 1e-25 in magnitude pass, others are 0.
    const auto block = [&] (__m128d difference) {
        const auto out = _mm_add_pd (_mm_mul_pd (dcCoefficient, output), difference);
        const auto size = magnitude (out);
        output = _mm_and_pd (out, _mm_and_pd (_mm_cmpgt_pd (size, silent), _mm_cmplt_pd (size, infinity)));
        return output;
    };

    const auto typeResidual = [&] (auto type, __m256d bx, __m256d mid, __m256d scaledDiff, __m256d longEnough, bool allLong, __m256d& sum) {
        constexpr int t = decltype (type)::value;

        if (! used (t))
            return;

        const auto integral = saturateIntegralQuad<t> (bx);
        const auto before = _mm256_permute2f128_pd (integrals[t], integral, 0x21);
        auto g = _mm256_div_pd (_mm256_sub_pd (integral, before), scaledDiff);

        // The direct value only where a segment is too short (rarely, so only then computed).
        if (! allLong) [[unlikely]]
            g = selectQuad (longEnough, g, _mm256_div_pd (saturateQuad<t> (_mm256_mul_pd (b, mid)), b));

        integrals[t] = integral;
        sum = _mm256_add_pd (sum, _mm256_mul_pd (_mm256_sub_pd (g, mid), _mm256_set1_pd (weights[(size_t) t])));
    };

    size_t i = 0;

    for (; i + 2 <= n; i += 2)
    {
        const auto x = _mm256_loadu_pd (band + 2 * i + 2);
        const auto x1 = _mm256_loadu_pd (band + 2 * i);
        const auto diff = _mm256_sub_pd (x, x1);
        const auto mid = _mm256_mul_pd (half, _mm256_add_pd (x, x1));
        const auto bound = _mm256_mul_pd (_mm256_add_pd (_mm256_add_pd (_mm256_andnot_pd (sign, x), one), _mm256_andnot_pd (sign, x1)), tiny);
        const auto longEnough = _mm256_cmp_pd (_mm256_andnot_pd (sign, diff), bound, _CMP_GT_OS);
        const auto allLong = _mm256_movemask_pd (longEnough) == 15;
        const auto scaledDiff = _mm256_mul_pd (bb, diff);
        const auto bx = _mm256_mul_pd (b, x);
        auto sum = _mm256_setzero_pd();
        typeResidual (std::integral_constant<int, 0> {}, bx, mid, scaledDiff, longEnough, allLong, sum);
        typeResidual (std::integral_constant<int, 1> {}, bx, mid, scaledDiff, longEnough, allLong, sum);
        typeResidual (std::integral_constant<int, 2> {}, bx, mid, scaledDiff, longEnough, allLong, sum);

        const auto difference = _mm256_sub_pd (sum, _mm256_permute2f128_pd (residuals, sum, 0x21));
        residuals = sum;
        const auto first = block (_mm256_castpd256_pd128 (difference));
        const auto second = block (_mm256_extractf128_pd (difference, 1));
        const auto shaped = _mm256_insertf128_pd (_mm256_castpd128_pd256 (first), second, 1);

        const auto in = _mm256_loadu_pd (&c.run[2 * i]);
        const auto y = _mm256_add_pd (_mm256_loadu_pd (filtered + 2 * i), _mm256_mul_pd (scale, shaped));
        _mm256_storeu_pd (&c.run[2 * i], _mm256_add_pd (in, _mm256_mul_pd (_mm256_sub_pd (y, in), activity)));
    }

    SaturationPair shaper;
    shaper.previousInput = _mm_load_pd (band + 2 * i);
    shaper.previousResidual = _mm256_extractf128_pd (residuals, 1);
    shaper.output = output;

    for (int type = 0; type < 3; ++type)
        if (used (type))
            shaper.previousIntegrals[type] = _mm256_extractf128_pd (integrals[type], 1);

    // An odd last sample on its own.
    if (i < n)
    {
        const auto in = _mm_load_pd (&c.run[2 * i]);
        const auto residual = saturateAntialiasedPair<OnlyType> (shaper, _mm_load_pd (band + 2 * i + 2), driveGain, weights, dc);
        const auto y = _mm_add_pd (_mm_load_pd (filtered + 2 * i), _mm_mul_pd (_mm256_castpd256_pd128 (scale), residual));
        _mm_store_pd (&c.run[2 * i], _mm_add_pd (in, _mm_mul_pd (_mm_sub_pd (y, in), _mm256_castpd256_pd128 (activity))));
    }

    s.saturation[0] = { lowOf (shaper.previousInput), lowOf (shaper.previousResidual), lowOf (shaper.output) };
    s.saturation[1] = { highOf (shaper.previousInput), highOf (shaper.previousResidual), highOf (shaper.output) };
}

template <bool SingleSection, typename Quad = SectionQuad>
void runSaturatingPath (EqBandState& s, int length, double dc, Chunk& c) noexcept
{
    // Settled on one shaper type (the others' weights at or below 1e-6), the shaper runs that type alone.
    int active = 0, only = -1;

    for (int type = 0; type < 3; ++type)
    {
        if (s.typeWeights[(size_t) type] > 1.0e-6)
        {
            ++active;
            only = type;
        }
    }

    if constexpr (Quad::wide)
    {
        switch (active == 1 ? only : -1)
        {
            case tape: runSaturatingWide<SingleSection, tape> (s, length, dc, c); break;
            case tube: runSaturatingWide<SingleSection, tube> (s, length, dc, c); break;
            case transistor: runSaturatingWide<SingleSection, transistor> (s, length, dc, c); break;
            default: runSaturatingWide<SingleSection, -1> (s, length, dc, c); break;
        }

        return;
    }

    switch (active == 1 ? only : -1)
    {
        case tape: runStereoPath<SingleSection, true, tape> (s, length, dc, c, nullptr); break;
        case tube: runStereoPath<SingleSection, true, tube> (s, length, dc, c, nullptr); break;
        case transistor: runStereoPath<SingleSection, true, transistor> (s, length, dc, c, nullptr); break;
        default: runStereoPath<SingleSection, true> (s, length, dc, c, nullptr); break;
    }
}

bool hasSingleSection (const EqBandState& s) noexcept { return s.cascade.count == 1 && ! s.cascade.sections[0].onePole; }
bool saturates (const EqBandState& s) noexcept { return s.driveDb * s.saturationAmount > 1.0e-8; }

void runSaturatingPath (EqBandState& s, int length, double dc, Chunk& c) noexcept
{
    hasSingleSection (s) ? runSaturatingPath<true> (s, length, dc, c) : runSaturatingPath<false> (s, length, dc, c);
}
}

/** Every running slot over a chunk. A mono chunk runs slot after slot; a stereo one runs the
    Global slots' detectors first, then the slots' signal paths in slot order (other scopes with
    all their filters in line), then the band filters the Global slots without saturation owe. */
bool runChunkSlots (Bands& bands, int lanes, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
{
    auto any = false;

    if (lanes != 2)
    {
        for (auto& s : bands)
        {
            if (! isRunning (s))
                continue;

            runSlotOfScope (s, lanes, length, levelCoefficient, dcCoefficient, c, nullptr); // mono never runs a stereo slot
            any = true;
        }

        return any;
    }

    std::array<EqBandState*, (size_t) numSlots> globals {}, waiting {};
    size_t numGlobals = 0, numWaiting = 0;

    for (auto& s : bands)
    {
        if (! isRunning (s))
            continue;

        any = true;

        if (s.settings.scope == global)
            globals[numGlobals++] = &s;
    }

    if (! any)
        return false;

    inGroups (globals.data(), numGlobals, [&] (auto quads, EqBandState* const* group, size_t) {
        detect<decltype (quads)::value> (group, length, levelCoefficient, c);
    });

    auto& bandSignals = c.bandSignals;

    for (size_t slot = 0; slot < bands.size(); ++slot)
    {
        auto& s = bands[slot];

        if (! isRunning (s))
            continue;

        if (s.settings.scope != global)
        {
            runSlotOfScope (s, lanes, length, levelCoefficient, dcCoefficient, c, nullptr); // only Global runs stereo
            continue;
        }

        if (saturates (s))
        {
            runSaturatingPath (s, length, dcCoefficient, c);
            continue;
        }

        // The next running slot, when it is a Global one without saturation as well, shares the pass.
        const auto nextRunning = [&bands] (size_t after) {
            auto next = after + 1;

            while (next < bands.size() && ! isRunning (bands[next]))
                ++next;

            return next;
        };
        const auto joins = [&bands] (size_t next) {
            return next < bands.size() && bands[next].settings.scope == global && ! saturates (bands[next]);
        };

        // Four single sections in a row share one.
        if (hasSingleSection (s))
        {
            EqBandState* four[4] { &s, nullptr, nullptr, nullptr };
            auto last = slot;
            size_t found = 1;

            for (; found < 4; ++found)
            {
                last = nextRunning (last);

                if (! joins (last) || ! hasSingleSection (bands[last]))
                    break;

                four[found] = &bands[last];
            }

            if (found == 4)
            {
                double* signals[4];

                for (size_t k = 0; k < 4; ++k)
                {
                    signals[k] = bandSignals[numWaiting].data();
                    waiting[numWaiting++] = four[k];
                }

                runFourSingles (four, length, c, signals);
                slot = last;
                continue;
            }
        }

        const auto next = nextRunning (slot);
        auto* signal = bandSignals[numWaiting].data();
        waiting[numWaiting++] = &s;

        if (joins (next))
        {
            auto& t = bands[next];
            auto* nextSignal = bandSignals[numWaiting].data();
            waiting[numWaiting++] = &t;
            const auto singles = (hasSingleSection (s) ? 2 : 0) + (hasSingleSection (t) ? 1 : 0);

            switch (singles)
            {
                case 3: runStereoPaths<true, true> (s, t, length, c, signal, nextSignal); break;
                case 2: runStereoPaths<true, false> (s, t, length, c, signal, nextSignal); break;
                case 1: runStereoPaths<false, true> (s, t, length, c, signal, nextSignal); break;
                default: runStereoPaths<false, false> (s, t, length, c, signal, nextSignal); break;
            }

            slot = next;
            continue;
        }

        hasSingleSection (s) ? runStereoPath<true, false> (s, length, dcCoefficient, c, signal)
                             : runStereoPath<false, false> (s, length, dcCoefficient, c, signal);
    }

    inGroups (waiting.data(), numWaiting, [&] (auto quads, EqBandState* const* group, size_t k) {
        constexpr auto count = 2 * (size_t) decltype (quads)::value;
        const double* signals[count];

        for (size_t j = 0; j < count; ++j)
            signals[j] = group[j] != nullptr ? bandSignals[k + j].data() : nullptr;

        bandOut<decltype (quads)::value> (group, signals, length);
    });

    return true;
}
