#pragma once

#include <array>

namespace Bandwright
{

/** Shaper types by their choice index. */
enum SaturationType : int
{
    tape = 0,
    tube = 1,
    transistor = 2
};

/** One lane's memory of the antiderivative shaper and its DC blocker. */
struct SaturationState
{
    double previousInput = 0.0;     // x1, the previous band-filtered input
    double previousResidual = 0.0;  // the previous weighted residual, before the DC blocker
    double output = 0.0;            // the previous DC-blocked residual
};

/** The static shaper: Transistor clips hard at +/-0.6; Tape is c - c^3 / 3 of the input clamped
    to +/-1, and Tube adds the even term 0.15 c^2. */
double saturate (double x, int type) noexcept;

/** The shaper's antiderivative, continuous and 0 at 0. */
double saturateIntegral (double x, int type) noexcept;

/** One sample of the DC-blocked nonlinear residual of x under drive gain b: the shaper's mean
    over the segment from the previous input (first-order antiderivative anti-aliasing) minus
    the segment's midpoint, summed over the types by weight, then a one-pole DC blocker with
    coefficient dcCoefficient. */
double saturateAntialiased (SaturationState& state, double x, double driveGain, const std::array<double, 3>& weights,
                            double dcCoefficient) noexcept;

} // namespace Bandwright
