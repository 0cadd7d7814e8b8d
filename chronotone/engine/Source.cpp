/*
 * Derives two things from loaded samples: the minimum and maximum points for drawing, and the
 * content hash by which a changed source is recognised. Both walk the samples channel by channel
 * and keep no link to them, so they belong after the samples are complete; a later write leaves
 * both outdated.
 */
#include "Source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Chronotone
{

Overview Overview::of (const juce::AudioBuffer<float>& audio, int64_t frames, bool keepsEmpty)
{
    Overview result;
    const auto channels = audio.getNumChannels();
    frames = std::clamp<int64_t> (frames, 0, audio.getNumSamples());

    if (keepsEmpty && (frames == 0 || channels == 0))
        return result;

    const auto points = (int64_t) std::max<int64_t> (1, std::min<int64_t> (frames, 8192));

    for (int c = 0; c < 2; ++c)
    {
        result.minimum[(size_t) c].assign ((size_t) points, 0.0f);
        result.maximum[(size_t) c].assign ((size_t) points, 0.0f);

        if (channels == 0)
            continue;

        const auto* data = audio.getReadPointer (std::min (c, channels - 1));

        for (int64_t j = 0; j < points; ++j)
        {
            // Neighbouring points share their boundary, so no frame is skipped or read twice: with
            // 10000 frames and 8192 points, point 4 covers frames 4 and 5. As points exceeds the
            // frame count just when there are no frames, no other range is empty.
            const auto from = frames * j / points;
            const auto to = frames * (j + 1) / points;
            auto low = 0.0f, high = 0.0f;

            for (auto k = from; k < to; ++k)
            {
                low = std::min (low, data[k]);
                high = std::max (high, data[k]);
            }

            result.minimum[(size_t) c][(size_t) j] = low;
            result.maximum[(size_t) c][(size_t) j] = high;
        }
    }

    return result;
}

juce::String sourceFingerprint (const Source& source)
{
    constexpr uint64_t prime = 0x100000001b3ull;
    uint64_t h = 0x14650fb0739d0383ull;
    // Each step depends on the hash so far, so the order of the mix calls is part of the result;
    // reordering them would make stored fingerprints differ.
    const auto mix = [&h] (uint32_t word) { h = (h ^ word) * prime; };

    // The rate's whole hertz (truncated toward zero), then its low 32 bits.
    const auto rate = std::isfinite (source.sampleRate) && std::abs (source.sampleRate) < 9.0e18
                          ? (int64_t) std::trunc (source.sampleRate)
                          : int64_t (0);
    mix ((uint32_t) (uint64_t) rate);
    mix ((uint32_t) source.frameCount());
    mix ((uint32_t) source.channelCount());

    for (int c = 0; c < source.channelCount(); ++c)
    {
        const auto* data = source.samples.getReadPointer (c);

        for (int i = 0; i < source.samples.getNumSamples(); ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, data + i, sizeof (bits));
            mix (bits);
        }
    }

    return juce::String::toHexString ((juce::int64) h);
}

} // namespace Chronotone
