#include "SaturationEngine.h"

#include "frame/SampleRate.h"

#include <algorithm>
#include <cmath>

namespace Saturation
{

namespace
{
    constexpr double focusLowHz = 350.0;
    constexpr double focusHighHz = 2500.0;
    constexpr double dcBlockerHz = 8.0;
    constexpr double tiltCornerHz = 1500.0;
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 384000.0;

    constexpr double styleAndDriveSeconds = 0.02;
    constexpr double levelSeconds = 0.02;
    constexpr double switchSeconds = 0.005;

    constexpr float tiltDbPerPercent = 0.18f;
    constexpr float maxTiltDb = 9.0f;
    constexpr float fullAmountDriveDb = 6.0f;

    // tanh (0.25) and 1 - tanh (0.25)^2 in float: the tube curve passes through 0 with slope 1.
    constexpr float tubeOffset = 0.24491866f;
    constexpr float tubeSlope = 0.94001484f;

    constexpr float transistorKnee = 0.7f;
    constexpr float transistorSoftness = 0.3f;

    // Emphasis e = N z + M y around a one-pole low-pass z of the input y; per focus variant.
    constexpr std::array<float, numFocusVariants> emphasisN { 0.0f, 1.0f, -1.0f };
    constexpr std::array<float, numFocusVariants> emphasisM { 1.0f, 1.0f, 2.0f };

    float finiteOr (float v, float fallback) noexcept
    {
        return std::isfinite (v) ? v : fallback;
    }

    int roundedIndex (float v, int last) noexcept
    {
        return (int) std::lround (juce::jlimit (0.0f, (float) last, finiteOr (v, 0.0f)));
    }

    float driveFrom (float driveDb) noexcept
    {
        return std::isfinite (driveDb) && driveDb > 0.0f ? std::min (driveDb, maxDriveDb) : 0.0f;
    }

    float decibelsToGain (float dB) noexcept
    {
        return std::pow (10.0f, dB / 20.0f);
    }

    float onePoleCoefficient (double hz, double rate) noexcept
    {
        return (float) std::exp (-juce::MathConstants<double>::twoPi * hz / rate);
    }

    /** tanh within 4e-7 of the exact value everywhere: a 13/6 rational fit on +-7.905, where
        the float result is 1 to that accuracy. Several times faster than the library call. */
    inline float tanhApprox (float x) noexcept
    {
        constexpr float limit = 7.90531110763549805f;
        const auto c = juce::jlimit (-limit, limit, x);
        const auto x2 = c * c;

        auto p = -2.76076847742355e-16f;
        p = p * x2 + 2.00018790482477e-13f;
        p = p * x2 - 8.60467152213735e-11f;
        p = p * x2 + 5.12229709037114e-08f;
        p = p * x2 + 1.48572235717979e-05f;
        p = p * x2 + 6.37261928875436e-04f;
        p = p * x2 + 4.89352455891786e-03f;

        auto q = 1.19825839466702e-06f;
        q = q * x2 + 1.18534705686654e-04f;
        q = q * x2 + 2.26843463243900e-03f;
        q = q * x2 + 4.89352518554385e-03f;

        // Near zero tanh (x) is x to float precision; keeps the curves exact through the origin.
        return std::abs (c) < 0.0004f ? c : c * p / q;
    }

    /** One shaper curve, resolved at compile time for the steady inner loops. */
    template <int Style>
    inline float shape (float x) noexcept
    {
        if constexpr (Style == tube)
        {
            return (tanhApprox (x + 0.25f) - tubeOffset) / tubeSlope;
        }
        else if constexpr (Style == transformer)
        {
            return x / std::sqrt (1.0f + x * x);
        }
        else if constexpr (Style == transistor)
        {
            const auto magnitude = std::abs (x);

            if (magnitude <= transistorKnee)
                return x;

            return std::copysign (transistorKnee + transistorSoftness * tanhApprox ((magnitude - transistorKnee) / transistorSoftness), x);
        }
        else
        {
            return tanhApprox (x);
        }
    }
}

float shapeSample (float x, int style) noexcept
{
    switch (style)
    {
        case tube:        return shape<tube> (x);
        case transformer: return shape<transformer> (x);
        case transistor:  return shape<transistor> (x);
        case tape:
        default:          return shape<tape> (x);
    }
}

float saturationTransfer (float x, int style, float driveDb, bool compensation) noexcept
{
    const auto drive = driveFrom (driveDb);
    const auto gain = decibelsToGain (drive);
    auto y = shapeSample (gain * x, style);

    if (compensation)
        y /= gain;

    const auto amount = std::min (1.0f, drive / fullAmountDriveDb);
    return x + (y - x) * amount;
}

void SaturationEngine::prepare (double newSampleRate, const ParameterSnapshot& snapshot)
{
    // Cleared first: if preparing throws, the engine is left in pass-through.
    prepared = false;

    sampleRate = Frame::guardSampleRate (newSampleRate, minSampleRate, maxSampleRate);

    oversampler.prepare (maxChunk, 2);
    latency = juce::jlimit (0, dryRingSize - 1, oversampler.getLatencyInSamples());

    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != maxChunk)
        scratch.setSize (2, maxChunk);

    const auto osRate = sampleRate * oversamplingFactor;
    cLow = onePoleCoefficient (focusLowHz, osRate);
    cHigh = onePoleCoefficient (focusHighHz, osRate);
    cDC = onePoleCoefficient (dcBlockerHz, osRate);
    cTilt = onePoleCoefficient (tiltCornerHz, sampleRate);

    const auto highRateSteps = (int) std::floor (styleAndDriveSeconds * osRate);
    const auto levelSteps = (int) std::floor (levelSeconds * sampleRate);
    const auto switchSteps = (int) std::floor (switchSeconds * sampleRate);

    for (auto& r : styleRamps)
        r.reset (highRateSteps);
    for (auto& r : focusRamps)
        r.reset (highRateSteps);
    driveRamp.reset (highRateSteps);
    compensationRamp.reset (highRateSteps);
    mixRamp.reset (levelSteps);
    outputGainRamp.reset (levelSteps);
    tiltRamp.reset (levelSteps);
    deltaRamp.reset (switchSteps);
    bypassRamp.reset (switchSteps);

    prepared = true;
    reset (snapshot);
}

void SaturationEngine::reset (const ParameterSnapshot& snapshot) noexcept
{
    focusStates = {};
    tiltStates = {};

    for (auto& ring : dryRing)
        ring.fill (0.0f);

    chunk.fill (ChunkRecord {});
    writeIndex = 0;

    oversampler.reset();

    updateTargets (snapshot, false);
    jumpRampsToTargets();
}

void SaturationEngine::jumpRampsToTargets() noexcept
{
    for (auto& r : styleRamps)
        r.setCurrentAndTargetValue (r.getTargetValue());
    for (auto& r : focusRamps)
        r.setCurrentAndTargetValue (r.getTargetValue());

    for (auto* r : { &driveRamp, &compensationRamp, &mixRamp, &outputGainRamp, &tiltRamp, &deltaRamp, &bypassRamp })
        r->setCurrentAndTargetValue (r->getTargetValue());
}

void SaturationEngine::updateTargets (const ParameterSnapshot& snapshot, bool hostBypass) noexcept
{
    const auto style = roundedIndex (snapshot[styleIndex], numStyles - 1);
    for (int s = 0; s < numStyles; ++s)
        styleRamps[(size_t) s].setTargetValue (s == style ? 1.0f : 0.0f);

    const auto focus = roundedIndex (snapshot[focusIndex], numFocusVariants - 1);
    for (int f = 0; f < numFocusVariants; ++f)
        focusRamps[(size_t) f].setTargetValue (f == focus ? 1.0f : 0.0f);

    driveRamp.setTargetValue (driveFrom (snapshot[driveDbIndex]));

    const auto tone = finiteOr (snapshot[toneIndex], 0.0f);
    tiltRamp.setTargetValue (juce::jlimit (-maxTiltDb, maxTiltDb, (tone - 50.0f) * tiltDbPerPercent));

    mixRamp.setTargetValue (juce::jlimit (0.0f, 1.0f, finiteOr (snapshot[mixIndex], 0.0f) * 0.01f));

    const auto outputDb = juce::jlimit (minOutputDb, maxOutputDb, finiteOr (snapshot[outputDbIndex], 0.0f));
    outputGainRamp.setTargetValue (decibelsToGain (outputDb));

    compensationRamp.setTargetValue (snapshot[compensationIndex] >= 0.5f ? 1.0f : 0.0f);
    deltaRamp.setTargetValue (snapshot[deltaIndex] >= 0.5f ? 1.0f : 0.0f);
    bypassRamp.setTargetValue (hostBypass || snapshot[bypassIndex] >= 0.5f ? 1.0f : 0.0f);
}

void SaturationEngine::process (float* const* channels, int numChannels, int numSamples,
                                const ParameterSnapshot& snapshot, Frame::AnalysisBus& bus, bool hostBypass) noexcept
{
    if (! prepared || numChannels < 1)
        return;

    const auto c = std::min (numChannels, 2);
    updateTargets (snapshot, hostBypass);
    std::array<float, 4> peaks {};

    juce::dsp::AudioBlock<float> scratchBlock (scratch);

    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const auto length = std::min (maxChunk, numSamples - offset);
        intake (channels, c, offset, length);

        const auto baseBlock = scratchBlock.getSubBlock (0, (size_t) length);
        auto highBlock = oversampler.upsample (baseBlock);
        runHighRate (highBlock);
        oversampler.downsample (baseBlock);

        output (channels, c, offset, length, bus, peaks);
    }

    Frame::mergePeaks (bus, peaks);
}

void SaturationEngine::intake (float* const* channels, int numChannels, int offset, int length) noexcept
{
    for (int i = 0; i < length; ++i)
    {
        auto& record = chunk[(size_t) i];
        record.mix = mixRamp.getNextValue();
        record.outputGain = outputGainRamp.getNextValue();
        record.tiltDb = tiltRamp.getNextValue();
        record.delta = deltaRamp.getNextValue();
        record.bypass = bypassRamp.getNextValue();

        const auto readIndex = (writeIndex - latency + dryRingSize) % dryRingSize;

        for (int j = 0; j < 2; ++j)
        {
            auto x = j < numChannels ? channels[j][offset + i] : 0.0f;
            x = juce::jlimit (-inputLimit, inputLimit, finiteOr (x, 0.0f));

            scratch.setSample (j, i, x);
            auto& ring = dryRing[(size_t) j];
            ring[(size_t) writeIndex] = x;
            record.dry[(size_t) j] = ring[(size_t) readIndex];
        }

        writeIndex = (writeIndex + 1) % dryRingSize;
    }
}

bool SaturationEngine::highRateRampsAreSteady() const noexcept
{
    auto smoothing = driveRamp.isSmoothing() || compensationRamp.isSmoothing();

    for (const auto& r : styleRamps)
        smoothing = smoothing || r.isSmoothing();
    for (const auto& r : focusRamps)
        smoothing = smoothing || r.isSmoothing();

    return ! smoothing;
}

template <int Style>
void SaturationEngine::runSteady (juce::dsp::AudioBlock<float>& block, int focus, float gain, float compGain, float amount) noexcept
{
    // The same arithmetic as the general loop with one style and one focus variant at weight 1;
    // the other variants' emphasis low-passes keep running, their other states stay 0. Both
    // channels share the loop so that their filter recursions overlap.
    const auto k = (size_t) focus;
    const auto pole = focus == low ? cLow : cHigh;
    const auto n = emphasisN[k];
    const auto m = emphasisM[k];
    const auto inverseDenominator = 1.0f / ((1.0f - pole) * n + m);
    const auto numSamples = block.getNumSamples();

    std::array<float*, 2> samples { block.getChannelPointer (0), block.getChannelPointer (1) };
    std::array<FocusState, 2> flatState { focusStates[0][flat], focusStates[1][flat] };
    std::array<FocusState, 2> lowState { focusStates[0][low], focusStates[1][low] };
    std::array<FocusState, 2> highState { focusStates[0][high], focusStates[1][high] };
    auto& active = focus == flat ? flatState : focus == low ? lowState : highState;

    for (size_t i = 0; i < numSamples; ++i)
    {
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto y = finiteOr (samples[ch][i], 0.0f);
            auto& zFlat = flatState[ch].z;
            auto& zLow = lowState[ch].z;
            auto& zHigh = highState[ch].z;
            zFlat = (1.0f - cHigh) * y + cHigh * zFlat;
            zLow = (1.0f - cLow) * y + cLow * zLow;
            zHigh = (1.0f - cHigh) * y + cHigh * zHigh;

            auto& st = active[ch];
            const auto e = n * st.z + m * y;
            const auto d = amount > 0.0f ? (shape<Style> (gain * e) * compGain - e) * amount : 0.0f;

            const auto r = (d - n * pole * st.s) * inverseDenominator;
            st.s = pole * st.s + (1.0f - pole) * r;
            st.q = cDC * st.q + (r - st.rPrevious);
            st.rPrevious = r;
            samples[ch][i] = finiteOr (st.q, 0.0f);
        }
    }

    for (size_t ch = 0; ch < 2; ++ch)
    {
        focusStates[ch][flat] = flatState[ch];
        focusStates[ch][low] = lowState[ch];
        focusStates[ch][high] = highState[ch];
    }
}

void SaturationEngine::runHighRate (juce::dsp::AudioBlock<float>& block) noexcept
{
    if (highRateRampsAreSteady())
    {
        const auto m = driveRamp.getTargetValue();
        const auto t = compensationRamp.getTargetValue();
        const auto gain = decibelsToGain (m);
        const auto compGain = t / gain + (1.0f - t);
        const auto amount = std::min (1.0f, m / fullAmountDriveDb);

        int focus = flat;
        for (int k = 0; k < numFocusVariants; ++k)
            if (focusRamps[(size_t) k].getCurrentValue() > 0.0f)
                focus = k;

        int style = tape;
        for (int k = 0; k < numStyles; ++k)
            if (styleRamps[(size_t) k].getCurrentValue() > 0.0f)
                style = k;

        switch (style)
        {
            case tube:        runSteady<tube> (block, focus, gain, compGain, amount); break;
            case transformer: runSteady<transformer> (block, focus, gain, compGain, amount); break;
            case transistor:  runSteady<transistor> (block, focus, gain, compGain, amount); break;
            default:          runSteady<tape> (block, focus, gain, compGain, amount); break;
        }

        return;
    }

    const std::array<float, numFocusVariants> poles { cHigh, cLow, cHigh };
    std::array<float, numFocusVariants> inverseDenominators {};

    for (size_t k = 0; k < poles.size(); ++k)
        inverseDenominators[k] = 1.0f / ((1.0f - poles[k]) * emphasisN[k] + emphasisM[k]);

    std::array<float*, 2> samples { block.getChannelPointer (0), block.getChannelPointer (1) };
    const auto numSamples = block.getNumSamples();

    float gainDrive = -1.0f, gain = 1.0f;
    std::array<float, numStyles> w {};
    std::array<float, numFocusVariants> f {};

    for (size_t i = 0; i < numSamples; ++i)
    {
        const auto m = driveRamp.getNextValue();
        const auto t = compensationRamp.getNextValue();

        if (m != gainDrive)
        {
            gainDrive = m;
            gain = decibelsToGain (m);
        }

        const auto compGain = t / gain + (1.0f - t);
        const auto amount = std::min (1.0f, m / fullAmountDriveDb);

        for (size_t s = 0; s < w.size(); ++s)
            w[s] = styleRamps[s].getNextValue();
        for (size_t k = 0; k < f.size(); ++k)
            f[k] = focusRamps[k].getNextValue();

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto y = finiteOr (samples[ch][i], 0.0f);
            auto acc = 0.0f;

            for (size_t k = 0; k < f.size(); ++k)
            {
                auto& st = focusStates[ch][k];
                const auto pole = poles[k];
                st.z = (1.0f - pole) * y + pole * st.z;

                if (f[k] == 0.0f)
                {
                    st.s = st.rPrevious = st.q = 0.0f;
                    continue;
                }

                const auto e = emphasisN[k] * st.z + emphasisM[k] * y;
                auto d = 0.0f;

                // With no drive the difference is zero whatever the shaper gives, so skip it.
                if (amount > 0.0f)
                {
                    auto shaped = 0.0f;

                    for (int s = 0; s < numStyles; ++s)
                        if (w[(size_t) s] > 0.0f)
                            shaped += w[(size_t) s] * shapeSample (gain * e, s);

                    d = (shaped * compGain - e) * amount;
                }

                const auto r = (d - emphasisN[k] * pole * st.s) * inverseDenominators[k];
                st.s = pole * st.s + (1.0f - pole) * r;
                st.q = cDC * st.q + (r - st.rPrevious);
                st.rPrevious = r;
                acc += f[k] * st.q;
            }

            samples[ch][i] = finiteOr (acc, 0.0f);
        }
    }
}

void SaturationEngine::output (float* const* channels, int numChannels, int offset, int length,
                               Frame::AnalysisBus& bus, std::array<float, 4>& peaks) noexcept
{
    float tiltDb = 0.0f, a = 1.0f, b = 1.0f;

    for (int i = 0; i < length; ++i)
    {
        const auto& record = chunk[(size_t) i];

        if (record.tiltDb != tiltDb)
        {
            tiltDb = record.tiltDb;
            a = decibelsToGain (-tiltDb);
            b = decibelsToGain (tiltDb);
        }

        std::array<float, 2> out {};

        for (int j = 0; j < numChannels; ++j)
        {
            const auto dry = record.dry[(size_t) j];
            const auto u = dry + scratch.getSample (j, i);

            auto& lp = tiltStates[(size_t) j];
            lp = (1.0f - cTilt) * u + cTilt * lp;

            // a lp + b (u - lp), arranged so that no tilt passes u bit for bit.
            const auto tilted = u + (a - 1.0f) * lp + (b - 1.0f) * (u - lp);
            const auto mixed = dry + record.mix * (tilted - dry);
            const auto result = (mixed - record.delta * dry) * (1.0f - record.bypass) * record.outputGain + record.bypass * dry;

            out[(size_t) j] = finiteOr (result, 0.0f);
            channels[j][offset + i] = out[(size_t) j];
            peaks[(size_t) j] = std::max (peaks[(size_t) j], std::abs (dry));
            peaks[(size_t) j + 2] = std::max (peaks[(size_t) j + 2], std::abs (out[(size_t) j]));
        }

        const auto right = numChannels > 1 ? 1 : 0;
        Frame::pushScopeRecord (bus, { out[0], out[(size_t) right], record.dry[0], record.dry[(size_t) right] });
    }
}

} // namespace Saturation
