#pragma once

#include "LinearRamp.h"

#include <algorithm>
#include <vector>

namespace Frame
{

/** from (1 - position) + to x position: exactly from at 0 and exactly to at 1 (for finite
    values), so the ends of a mix or a fade are true nulls, not nearly. */
inline float crossfade (float from, float to, float position) noexcept
{
    return from * (1.0f - position) + to * position;
}

/** A dry/wet mix (0 all dry, 1 all wet); mix 0 passes dry and mix 1 passes wet bit for bit. */
inline float mixDryWet (float dry, float wet, float mix) noexcept
{
    return crossfade (dry, wet, mix);
}

/** Delays the dry input by the engine's latency, one line per channel, so that the dry path
    lines up with the processed one in mixes and the bypassed output is the input delayed by
    exactly the latency the host was told. */
class DryDelay
{
public:
    /** Allocates lines for up to maxLatency samples (message thread), then clears them. */
    void prepare (int numChannels, int maxLatency)
    {
        auto size = 1;
        while (size <= std::max (0, maxLatency))
            size *= 2;

        lines.assign ((size_t) std::max (0, numChannels), std::vector<float> ((size_t) size, 0.0f));
        writeIndices.assign (lines.size(), 0);
        mask = size - 1;
        latency = std::min (latency, mask);
        reset();
    }

    /** Sets the delay (clamped to 0 .. the prepared maximum); takes effect at the next sample. */
    void setLatency (int samples) noexcept { latency = std::clamp (samples, 0, mask); }
    int getLatency() const noexcept { return latency; }

    /** Silences the lines. */
    void reset() noexcept
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);

        std::fill (writeIndices.begin(), writeIndices.end(), 0);
    }

    /** Enters one sample of a channel and returns the one latency samples older. */
    float process (int channel, float x) noexcept
    {
        auto& line = lines[(size_t) channel];
        auto& w = writeIndices[(size_t) channel];
        line[(size_t) w] = x;
        const auto delayed = line[(size_t) ((w - latency) & mask)];
        w = (w + 1) & mask;
        return delayed;
    }

    /** process for count samples of a channel; source and destination may be the same. */
    void process (int channel, const float* source, float* destination, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            destination[i] = process (channel, source[i]);
    }

    int getNumChannels() const noexcept { return (int) lines.size(); }

private:
    std::vector<std::vector<float>> lines;
    std::vector<int> writeIndices;
    int mask = 0, latency = 0;
};

/** Bypass inside the engine: a short linear ramp of the bypass amount (0 processing, 1 bypassed)
    that crossfades the processed output into the latency-aligned dry input. At rest on either
    side the output is exactly the processed or exactly the dry signal. */
class BypassFade
{
public:
    static constexpr double defaultSeconds = 0.005;

    /** Sets the fade length for the rate (floor (seconds x rate) samples) and jumps to the target. */
    void prepare (double sampleRate, double seconds = defaultSeconds) noexcept { ramp.prepare (sampleRate, seconds); }

    /** Jumps to bypassed or processing, as prepare and reset do with the snapshot's bypass. */
    void reset (bool bypassed) noexcept { ramp.reset (bypassed ? 1.0f : 0.0f); }

    /** Heads for bypassed or processing; call once per block with the bypass parameter or the
        host's bypass. A change during a fade turns it around from where it is. */
    void setBypassed (bool bypassed) noexcept { ramp.setTarget (bypassed ? 1.0f : 0.0f); }

    /** The next sample's bypass amount. */
    float next() noexcept { return ramp.next(); }
    void fill (float* amounts, int count) noexcept { ramp.fill (amounts, count); }

    /** At rest on the dry path: the processing may stop (and clear its state). */
    bool isBypassed() const noexcept { return ! ramp.isRamping() && ramp.getTarget() >= 1.0f; }

    /** At rest on the processed path. */
    bool isProcessing() const noexcept { return ! ramp.isRamping() && ramp.getTarget() <= 0.0f; }

    bool isFading() const noexcept { return ramp.isRamping(); }
    float getAmount() const noexcept { return ramp.getCurrent(); }
    int getLength() const noexcept { return ramp.getLength(); }

    /** The output for a bypass amount: processed (1 - amount) + dry x amount, and the dry sample
        itself once the amount reaches 1, whatever the processed one holds. */
    static float apply (float processed, float dry, float amount) noexcept
    {
        return amount >= 1.0f ? dry : crossfade (processed, dry, amount);
    }

private:
    LinearRamp<float> ramp;
};

} // namespace Frame
