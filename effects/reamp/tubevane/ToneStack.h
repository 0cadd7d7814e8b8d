#pragma once

#include "Parameters.h"

#include <array>

namespace Tubevane
{

/** The amplifier's passive tone network: treble, bass and middle capacitors and pots between five
    nodes, solved every sample as backward-Euler conductances. The knobs change only the matrix
    (inverted here, off the per-sample path); the node voltages carry over, so moving a knob never
    makes the output jump. A constructed stack is all zero. */
class ToneStack
{
public:
    using Matrix = std::array<std::array<double, 5>, 5>;

    /** The pots, the anchors and the topology's input resistor at the given rate. */
    void configure (double rate, const RigSnapshot& values, int topology) noexcept;

    /** One sample through the network: 4 x the voltage at the output node. */
    float processSample (float x) noexcept
    {
        const auto in = (double) x;
        const auto hl = gl * (v[0] - v[2]);
        const auto hm = gm * (v[0] - v[3]);
        const std::array<double, 5> r { in * gin + hl + hm, (in + v[1] - previousInput) * gc1, -hl, -hm, 0.0 };

        for (size_t row = 0; row < 5; ++row)
        {
            const auto& m = inverse[row];
            v[row] = m[0] * r[0] + m[1] * r[1] + m[2] * r[2] + m[3] * r[3] + m[4] * r[4];
        }

        previousInput = in;
        return (float) (4.0 * v[4]);
    }

    /** Where a knob 0..10 puts its pot: 0.25 .. 0.75 of the track. */
    static constexpr double potTravel (double knob) noexcept { return knob * 0.05 + 0.25; }

    /** The network's conductance matrix for the values at the rate (nodes 0..4). */
    static Matrix conductanceMatrix (double rate, const RigSnapshot& values, int topology) noexcept;

    /** The inverse by Gauss-Jordan elimination without pivoting: a passive network with paths to
        ground has a symmetric positive definite matrix, so no pivot is ever zero. */
    static Matrix invert (const Matrix& g) noexcept;

    const Matrix& getInverse() const noexcept { return inverse; }
    const std::array<double, 5>& getNodeVoltages() const noexcept { return v; }

private:
    friend class AmpCircuit; // its two-channel path runs the network in vector registers

    Matrix inverse {};
    std::array<double, 5> v {};
    double gc1 = 0.0, gl = 0.0, gm = 0.0, gin = 0.0;
    double previousInput = 0.0;
};

} // namespace Tubevane
