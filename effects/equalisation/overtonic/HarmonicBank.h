#pragma once

#include "frame/dsp/Simd.h"
#include "frame/dsp/StateVariableFilter.h"

#include <array>

// The band-passes and dynamics of the ten bands side by side, so that one instruction serves
// several bands, and the kernels that run them in plain, SSE2 and AVX2 builds. Every build
// computes the same numbers. Internal to the engine.

namespace Overtonic
{

/** The state of the ten bands' band-passes (the dynamics detector on the dry input and the solo
    extractor on the processed signal, sharing their coefficients) and of their dynamics. Lanes
    hold band b's channel c at 2b + c; packed rows hold band b at b, with two spare lanes. */
struct HarmonicBank
{
    static constexpr int numBands = 10;
    static constexpr int numLanes = 20;
    static constexpr int numPacked = 12;
    using Lanes = std::array<double, numLanes>;
    using Packed = std::array<double, numPacked>;

    // The band-pass coefficients in use and their targets; the output is m1 bp.
    alignas (32) Lanes a1 {}, a2 {}, a3 {}, m1 {};
    alignas (32) Lanes targetA1 {}, targetA2 {}, targetA3 {}, targetM1 {};
    alignas (32) Lanes detectorS1 {}, detectorS2 {}, soloS1 {}, soloS2 {};
    alignas (32) Lanes soloWeight {};

    /** A bell's coefficients (output x + m1 bp) and the two integrator states of each channel. */
    struct Bell
    {
        double a1 = 1.0, a2 = 0.0, a3 = 0.0, m1 = 0.0;
    };

    std::array<Bell, numBands> bell {}, bellTarget {};
    std::array<std::array<Frame::SectionState, 2>, numBands> bellState {};

    // Per band: the mean-square level, the smoothed reduction in dB, its one-pole coefficients,
    // the threshold (dB and mean square), 1 - 1 / ratio, and 1 where the dynamics may reduce.
    alignas (32) Packed envelope {}, reduction {}, attack {}, release {};
    alignas (32) Packed thresholdDb {}, thresholdPower {}, slope {}, active {};

    /** Every bell back to pass-through and every band-pass to silence (the pass-through set
        {1, 0, 0, 0, 1} of both), clear states, no level and no reduction. */
    void reset() noexcept
    {
        *this = {};
        a1.fill (1.0);
        m1.fill (1.0);
        targetA1.fill (1.0);
        targetM1.fill (1.0);
    }

    /** Sets a band's target band-pass on both of its lanes. */
    void setTarget (int band, const Frame::FilterSection& s) noexcept
    {
        for (int lane = 2 * band; lane < 2 * band + 2; ++lane)
        {
            targetA1[(size_t) lane] = s.a1;
            targetA2[(size_t) lane] = s.a2;
            targetA3[(size_t) lane] = s.a3;
            targetM1[(size_t) lane] = s.m1;
        }
    }

    /** Sets a band's target bell. */
    void setBellTarget (int band, const Frame::FilterSection& s) noexcept
    {
        bellTarget[(size_t) band] = { s.a1, s.a2, s.a3, s.m1 };
    }

    /** The band-pass a band uses now. */
    Frame::FilterSection bandPass (int band) const noexcept
    {
        Frame::FilterSection s;
        const auto lane = (size_t) (2 * band);
        s.a1 = a1[lane];
        s.a2 = a2[lane];
        s.a3 = a3[lane];
        s.m0 = 0.0;
        s.m1 = m1[lane];
        return s;
    }
};

/** One stretch of a control period for the bank: the dry input and the signal through the bells
    (left and right interleaved), where the solo sums go, the share of the remaining way the
    coefficients move at each sample (1 on the period's last), and the envelope's one-pole
    coefficient. */
struct BankChunk
{
    const double* dry = nullptr;
    double* processed = nullptr;
    double* soloSum = nullptr;
    const double* steps = nullptr;
    int length = 0;
    double envelopeCoefficient = 0.0;
};

/** Runs the bank over a chunk (at most 16 samples): first the bells in series on processed,
    their coefficients a step on per sample; then both band-passes of every band with theirs,
    the solo sums (weighted, added in band order), the envelopes and the reductions. */
using BankKernel = void (*) (HarmonicBank&, const BankChunk&) noexcept;
const Frame::Simd::Kernels<BankKernel>& bankKernels() noexcept;

/** The squared difference of a window and itself shifted by a lag over 512 samples, summed in
    sixteen interleaved running sums (so every build adds in the same order). */
using DifferenceKernel = double (*) (const double* window, int lag) noexcept;
const Frame::Simd::Kernels<DifferenceKernel>& differenceKernels() noexcept;

/** 10 log10 (x) for a positive normal x, from its exponent and a series in its mantissa,
    within about 1e-10 dB; the same arithmetic the kernels run. */
double powerToDecibels (double x) noexcept;

} // namespace Overtonic
