#pragma once

#include "Parameters.h"

#include "frame/dsp/OnePoleStep.h"

#include <array>

namespace Tubevane
{

/** The one-pole step of the amp's filters: corner f limited to 0.01 .. 0.45 x rate. */
inline float onePoleStep (double hz, double rate) noexcept
{
    return Frame::onePoleStepFromLimitedFrequency<float> (hz, rate, 0.01, 0.45);
}

/** The overdrive in front of the amplifier, in four styles: a high-pass that sets how much low end
    is driven, a drive gain, the style's curve, a tone low-pass and a DC blocker. One pedal serves
    both channels of a slot; it runs and keeps its states even while bypassed. */
class DrivePedal
{
public:
    enum Style
    {
        screamer,
        blues,
        overdrive,
        metal
    };

    /** Takes the drive, tone and level from the values and the style from the slot's choices, at
        the oversampled rate. The filter states are kept. */
    void configure (double rate, const RigSnapshot& values, int style) noexcept;

    /** One sample of channel 0 or 1. */
    float processSample (float x, int channel) noexcept
    {
        auto& c = channels[(size_t) channel];
        const auto u = c.inputHighPass.processHighpass (x) * driveMultiplier;
        const auto t = c.toneLowPass.process (shape (style, u));
        return c.dcBlocker.processHighpass (t) * levelGain;
    }

    /** Copies one channel's filter states over the other's. */
    void copyChannel (int from, int to) noexcept { channels[(size_t) to] = channels[(size_t) from]; }

    /** Zeroes every filter state; the settings stay. */
    void reset() noexcept;

    /** The style's transfer curve; exactly 0 at 0 in every style. */
    static float shape (int style, float u) noexcept;

    /** The drive gain k x drive + 1 of a style. */
    static float driveMultiplierFor (int style, float drive) noexcept;

    /** The corner of the input high-pass of a style, in Hz. */
    static double inputCornerFor (int style) noexcept;

    float getDriveMultiplier() const noexcept { return driveMultiplier; }
    float getLevelGain() const noexcept { return levelGain; }
    int getStyle() const noexcept { return style; }

private:
    struct Channel
    {
        Frame::OnePoleStep<float> inputHighPass, toneLowPass, dcBlocker;
    };

    std::array<Channel, 2> channels {};
    float driveMultiplier = 1.0f;
    float levelGain = 1.0f;
    int style = screamer;
};

} // namespace Tubevane
