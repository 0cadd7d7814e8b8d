#pragma once

#include "Decibels.h"
#include "OnePole.h"

#include <algorithm>

namespace Frame
{

/** How a ducker listens: the envelope's attack and release times, the depth at full amount and
    the envelope level from which that full depth applies. */
struct DuckerSettings
{
    double attackSeconds = 0.01;
    double releaseSeconds = 0.3;
    float maxDepthDb = 18.0f;
    float fullDepthLevel = 0.12589253f; // -18 dBFS
};

/** Ducks a wet signal by the level of the dry input: a peak envelope of the key (the dry input's
    largest channel magnitude) with attack and release, whose level up to fullDepthLevel scales
    the depth linearly from 0 to maxDepthDb times the amount. */
class Ducker
{
public:
    /** Sets the envelope's poles for the rate (message thread) and clears the envelope. */
    void prepare (double sampleRate, const DuckerSettings& newSettings) noexcept
    {
        settings = newSettings;
        envelope.setPoles (onePoleFromTime (settings.attackSeconds, sampleRate),
                           onePoleFromTime (settings.releaseSeconds, sampleRate));
        reset();
    }

    /** Clears the envelope: the next sample ducks from nothing. */
    void reset() noexcept
    {
        envelope.reset();
        depth = 0.0f;
    }

    /** Follows one sample's key (a magnitude, 0 or positive) at the given amount (0 .. 1) and
        returns the gain for the wet signal: 1 without ducking, down to -maxDepthDb. */
    float process (float key, float amount) noexcept
    {
        const auto level = envelope.process (key);
        depth = amount * settings.maxDepthDb * std::clamp (level / settings.fullDepthLevel, 0.0f, 1.0f);
        return depth > 0.0f ? dbToGainFast (-depth) : 1.0f;
    }

    /** The key of a stereo pair: the larger magnitude. */
    static float keyOf (float left, float right) noexcept { return std::max (std::abs (left), std::abs (right)); }

    /** The depth of the last sample in dB (0 or positive), for meters. */
    float getDepthDb() const noexcept { return depth; }
    float getEnvelope() const noexcept { return envelope.getState(); }

private:
    DuckerSettings settings;
    OnePoleFollower<float> envelope;
    float depth = 0.0f;
};

} // namespace Frame
