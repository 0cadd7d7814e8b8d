// The stereo slot kernel, included once per instruction-set build (SlotKernels.cpp). The build's
// namespace provides Front: the detector and a single-section cascade of both lanes, run
// together. Every lane computes exactly what SlotKernels::runSlotWith computes for it.

/** A Global slot on a stereo chunk, left and right side by side in vector registers. */
template <bool SingleSection, bool Saturating>
void runStereoSlotWith (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
{
    const auto pack = [] (double left, double right) { return _mm_set_pd (right, left); };
    const auto low = [] (__m128d v) { return _mm_cvtsd_f64 (v); };
    const auto high = [] (__m128d v) { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); };
    const auto unpack = [&low, &high] (__m128d s1, __m128d s2, SectionState& left, SectionState& right) {
        left = { low (s1), low (s2) };
        right = { high (s1), high (s2) };
    };

    const auto cut = isCut (s.settings.shape);
    const auto cutBlend = _mm_set1_pd (s.dynamicsAmount * (s.cutDepth - 1.0));
    const auto saturationScale = _mm_set1_pd (s.driveDb / 24.0 * s.saturationAmount);
    const auto activity = _mm_set1_pd (s.activity);
    const auto target = s.targetGainDb;
    const auto attack = s.attackCoefficient;
    const auto release = s.releaseCoefficient;
    const auto driveGain = s.driveGain;
    const auto weights = s.typeWeights;
    const auto cascade = s.cascade;
    const auto detector = s.detector;

    Front front (s);
    auto detectorS1 = pack (s.detectorInState[0].s1, s.detectorInState[1].s1);
    auto detectorS2 = pack (s.detectorInState[0].s2, s.detectorInState[1].s2);
    auto bandS1 = pack (s.bandOutState[0].s1, s.bandOutState[1].s1);
    auto bandS2 = pack (s.bandOutState[0].s2, s.bandOutState[1].s2);
    __m128d cascadeS1[3], cascadeS2[3];

    for (size_t k = 0; k < 3; ++k)
    {
        cascadeS1[k] = pack (s.cascadeState[0][k].s1, s.cascadeState[1][k].s1);
        cascadeS2[k] = pack (s.cascadeState[0][k].s2, s.cascadeState[1][k].s2);
    }

    auto lastBand = _mm_setzero_pd();
    SaturationPair shaper {};

    if constexpr (Saturating)
    {
        shaper.previousInput = pack (s.saturation[0].previousInput, s.saturation[1].previousInput);
        shaper.previousResidual = pack (s.saturation[0].previousResidual, s.saturation[1].previousResidual);
        shaper.output = pack (s.saturation[0].output, s.saturation[1].output);

        for (int type = 0; type < 3; ++type)
            shaper.previousIntegrals[type] = saturateIntegralPair (_mm_mul_pd (_mm_set1_pd (driveGain), shaper.previousInput), type);
    }

    auto power = s.detectorPower;
    auto gain = s.dynamicGainDb;

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        const auto dry = _mm_load_pd (&c.dry[2 * i]);
        const auto x = _mm_load_pd (&c.run[2 * i]);
        __m128d d, y;

        if constexpr (SingleSection)
        {
            front.process (dry, x, d, y);
        }
        else
        {
            d = Frame::processSectionPair (detectorS1, detectorS2, dry, detector);
            y = x;

            for (size_t k = 0; k < (size_t) cascade.count; ++k)
                y = Frame::processSectionPair (cascadeS1[k], cascadeS2[k], y, cascade.sections[k]);
        }

        const auto squares = _mm_mul_pd (d, d);
        auto sum = low (squares) / 2.0;
        sum += high (squares) / 2.0;

        if (cut)
            y = _mm_add_pd (y, _mm_mul_pd (cutBlend, _mm_sub_pd (y, x)));

        const auto v = Frame::processSectionPair (bandS1, bandS2, y, detector);

        if constexpr (Saturating)
            y = _mm_add_pd (y, _mm_mul_pd (saturationScale, saturateAntialiasedPair (shaper, v, driveGain, weights, dcCoefficient)));
        else
            lastBand = v;

        const auto delta = _mm_mul_pd (_mm_sub_pd (y, x), activity);
        _mm_store_pd (&c.run[2 * i], _mm_add_pd (x, delta));

        if (! std::isfinite (sum))
            sum = 0.0;

        power = (power - sum) * levelCoefficient + sum;

        if (! std::isfinite (power) || std::abs (power) <= 1.0e-25)
            power = 0.0;

        // Attack while the gain moves away from 0 dB, release while it returns; at its target
        // the glide would give the target again.
        if (gain != target)
            gain = glide (gain, target, std::abs (target) > std::abs (gain) ? attack : release);
    }

    if constexpr (Saturating)
    {
        s.saturation[0] = { low (shaper.previousInput), low (shaper.previousResidual), low (shaper.output) };
        s.saturation[1] = { high (shaper.previousInput), high (shaper.previousResidual), high (shaper.output) };
    }
    else if (length > 0)
    {
        // Without saturation the shaper waits, settled on the band signal, for it to start.
        s.saturation[0] = { low (lastBand), 0.0, 0.0 };
        s.saturation[1] = { high (lastBand), 0.0, 0.0 };
    }

    if constexpr (SingleSection)
    {
        front.storeTo (s);
    }
    else
    {
        unpack (detectorS1, detectorS2, s.detectorInState[0], s.detectorInState[1]);

        for (size_t k = 0; k < 3; ++k)
            unpack (cascadeS1[k], cascadeS2[k], s.cascadeState[0][k], s.cascadeState[1][k]);
    }

    unpack (bandS1, bandS2, s.bandOutState[0], s.bandOutState[1]);
    s.detectorPower = power;
    s.dynamicGainDb = gain;
}

/** A Global slot on a stereo chunk, in the variant its structure and saturation need. */
void runStereoSlot (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Chunk& c) noexcept
{
    const auto single = s.cascade.count == 1 && ! s.cascade.sections[0].onePole;
    const auto saturating = s.driveDb * s.saturationAmount > 1.0e-8;

    if (saturating)
        single ? runStereoSlotWith<true, true> (s, length, levelCoefficient, dcCoefficient, c)
               : runStereoSlotWith<false, true> (s, length, levelCoefficient, dcCoefficient, c);
    else
        single ? runStereoSlotWith<true, false> (s, length, levelCoefficient, dcCoefficient, c)
               : runStereoSlotWith<false, false> (s, length, levelCoefficient, dcCoefficient, c);
}
