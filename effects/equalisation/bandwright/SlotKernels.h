#pragma once

#include "EqEngine.h"

#include "frame/dsp/Simd.h"

#include <algorithm>
#include <array>
#include <cmath>

// The per-sample work of one slot over one control chunk, shared by the engine and its
// instruction-set builds. Internal to the engine.

namespace Bandwright::SlotKernels
{

inline double glide (double value, double target, double coefficient) noexcept
{
    return (value - target) * coefficient + target;
}

/** What one slot does to one chunk; its per-lane inputs come from input (sample, detector
    inputs, process inputs) and its contributions go back through addBack (sample, deltas).
    The filter and shaper memories live in locals while the chunk runs, so they stay in
    registers; the variants with one plain section and without saturation skip what they
    do not need and compute the same samples. */
template <int Lanes, bool SingleSection, bool Saturating, typename Input, typename AddBack>
inline void runSlotWith (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Input& input, AddBack& addBack) noexcept
{
    const auto cut = isCut (s.settings.shape);
    const auto cutBlend = s.dynamicsAmount * (s.cutDepth - 1.0);
    const auto saturationScale = s.driveDb / 24.0 * s.saturationAmount;
    const auto activity = s.activity;
    const auto target = s.targetGainDb;
    const auto attack = s.attackCoefficient;
    const auto release = s.releaseCoefficient;
    const auto driveGain = s.driveGain;
    const auto weights = s.typeWeights;
    const auto cascade = s.cascade;
    const auto section = s.cascade.sections[0];
    const auto detector = s.detector;
    auto detectorIn = s.detectorInState;
    auto cascadeState = s.cascadeState;
    auto bandOut = s.bandOutState;
    auto saturation = s.saturation;
    std::array<double, 2> lastBand {};
    auto power = s.detectorPower;
    auto gain = s.dynamicGainDb;

    for (int i = 0; i < length; ++i)
    {
        std::array<double, Lanes> detectorInput {}, x {}, delta {};
        input (i, detectorInput, x);
        double sum = 0.0;

        for (size_t j = 0; j < (size_t) Lanes; ++j)
        {
            const auto d = Frame::processSection (detectorIn[j], detectorInput[j], detector);
            sum += d * d / Lanes;

            auto y = SingleSection ? Frame::processSection (cascadeState[j][0], x[j], section)
                                   : Frame::processCascade (cascadeState[j], x[j], cascade);

            if (cut)
                y += cutBlend * (y - x[j]);

            const auto v = Frame::processSection (bandOut[j], y, detector);

            if constexpr (Saturating)
                y += saturationScale * saturateAntialiased (saturation[j], v, driveGain, weights, dcCoefficient);
            else
                lastBand[j] = v;

            delta[j] = (y - x[j]) * activity;
        }

        if (! std::isfinite (sum))
            sum = 0.0;

        power = (power - sum) * levelCoefficient + sum;

        if (! std::isfinite (power) || std::abs (power) <= 1.0e-25)
            power = 0.0;

        // Attack while the gain moves away from 0 dB, release while it returns.
        if (gain != target) // at its target the glide would give the target again
            gain = glide (gain, target, std::abs (target) > std::abs (gain) ? attack : release);

        addBack (i, delta);
    }

    // Without saturation the shaper waits, settled on the band signal, for it to start.
    if constexpr (! Saturating)
        for (size_t j = 0; j < (size_t) Lanes; ++j)
            if (length > 0)
                saturation[j] = { lastBand[j], 0.0, 0.0 };

    s.detectorInState = detectorIn;
    s.cascadeState = cascadeState;
    s.bandOutState = bandOut;
    s.saturation = saturation;
    s.detectorPower = power;
    s.dynamicGainDb = gain;
}

template <int Lanes, typename Input, typename AddBack>
inline void runSlot (EqBandState& s, int length, double levelCoefficient, double dcCoefficient, Input&& input, AddBack&& addBack) noexcept
{
    const auto single = s.cascade.count == 1 && ! s.cascade.sections[0].onePole;

    if (s.driveDb * s.saturationAmount > 1.0e-8)
    {
        if (single)
            runSlotWith<Lanes, true, true> (s, length, levelCoefficient, dcCoefficient, input, addBack);
        else
            runSlotWith<Lanes, false, true> (s, length, levelCoefficient, dcCoefficient, input, addBack);
    }
    else
    {
        if (single)
            runSlotWith<Lanes, true, false> (s, length, levelCoefficient, dcCoefficient, input, addBack);
        else
            runSlotWith<Lanes, false, false> (s, length, levelCoefficient, dcCoefficient, input, addBack);
    }
}
/** A Global slot over a stereo chunk: (slot, length, detector coefficient, DC coefficient, chunk). */
using StereoSlot = void (*) (EqBandState&, int, double, double, Chunk&) noexcept;

/** A slot runs while it is initialised and its existence fade is at least 1e-8. */
inline bool isRunning (const EqBandState& s) noexcept
{
    return s.initialised && s.activity >= 1.0e-8;
}

constexpr double sqrtHalf = 0.70710678;

/** One running slot of any scope over a chunk, sample by sample with all its filters in line;
    a Global slot on a stereo chunk goes to stereo. */
inline void runSlotOfScope (EqBandState& s, int lanes, int length, double levelCoefficient, double dcCoefficient, Chunk& c,
                            StereoSlot stereo) noexcept
{
    using One = std::array<double, 1>;
    const auto scope = s.settings.scope;

    if (lanes == 1)
    {
        if (scope == side)
            runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                        [] (int, One& d, One& x) { d[0] = 0.0; x[0] = 0.0; },
                        [] (int, const One&) {});
        else
            runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                        [&c] (int i, One& d, One& x) { d[0] = c.dryL ((size_t) i); x[0] = c.left ((size_t) i); },
                        [&c] (int i, const One& delta) { c.left ((size_t) i) += delta[0]; });
        return;
    }

    switch (scope)
    {
        case mid:
            runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                        [&c] (int i, One& d, One& x) {
                            d[0] = (c.dryL ((size_t) i) + c.dryR ((size_t) i)) * sqrtHalf;
                            x[0] = (c.left ((size_t) i) + c.right ((size_t) i)) * sqrtHalf;
                        },
                        [&c] (int i, const One& delta) {
                            c.left ((size_t) i) += sqrtHalf * delta[0];
                            c.right ((size_t) i) += sqrtHalf * delta[0];
                        });
            break;

        case side:
            runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                        [&c] (int i, One& d, One& x) {
                            d[0] = (c.dryL ((size_t) i) - c.dryR ((size_t) i)) * sqrtHalf;
                            x[0] = (c.left ((size_t) i) - c.right ((size_t) i)) * sqrtHalf;
                        },
                        [&c] (int i, const One& delta) {
                            c.left ((size_t) i) += sqrtHalf * delta[0];
                            c.right ((size_t) i) -= sqrtHalf * delta[0];
                        });
            break;

        case left:
            runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                        [&c] (int i, One& d, One& x) { d[0] = c.dryL ((size_t) i); x[0] = c.left ((size_t) i); },
                        [&c] (int i, const One& delta) { c.left ((size_t) i) += delta[0]; });
            break;

        case right:
            runSlot<1> (s, length, levelCoefficient, dcCoefficient,
                        [&c] (int i, One& d, One& x) { d[0] = c.dryR ((size_t) i); x[0] = c.right ((size_t) i); },
                        [&c] (int i, const One& delta) { c.right ((size_t) i) += delta[0]; });
            break;

        default:
            stereo (s, length, levelCoefficient, dcCoefficient, c);
            break;
    }
}

using Bands = std::array<EqBandState, (size_t) numSlots>;

/** Every running slot over a chunk in slot order (lanes 1 or 2); false when none runs. */
using ChunkSlots = bool (*) (Bands&, int, int, double, double, Chunk&) noexcept;

/** The builds of the chunk's slot work. The plain build runs each slot sample by sample with
    every filter in line; the SSE2 and AVX builds run the detectors of the Global slots and the
    band filters of those without saturation apart from the signal path, two slots at a time, and
    compute the same samples. */
const Frame::Simd::Kernels<ChunkSlots>& chunkSlots() noexcept;

} // namespace Bandwright::SlotKernels
