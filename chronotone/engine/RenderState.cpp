/*
 * Mixes one block of playback from the prepared entries of the listed regions. All regions are
 * looked up and checked before the buffer is cleared, so a refused list leaves it as it was; after
 * that the regions are added one by one. A Placement holds each region's times as host sample
 * positions and blends neutral and edited sound per sample, falling back to the original audio
 * where a render holds no samples. The blend weight w travels from block to block through
 * blendValues.
 */
#include "RenderState.h"

#include <array>
#include <cmath>

namespace Chronotone
{

namespace
{
    /** Seconds to a sample position at the rate, halves away from zero; 0 when not finite. */
    int64_t samplesAt (double rate, double seconds) noexcept
    {
        const auto position = rate * seconds;
        return std::isfinite (position) ? (int64_t) std::llround (position) : 0;
    }

    /** The region's original audio at a position of its host-rate source (or of its own block
        when it has no source); 0 outside the frames. The channel is clamped to the last one. */
    float originalSample (const PreparedRegion& region, int channel, int64_t position) noexcept
    {
        const juce::AudioBuffer<float>* audio = nullptr;

        if (region.source != nullptr)
        {
            audio = &region.source->samples;
        }
        else
        {
            audio = &region.ownSamples;
            // ownSamples begins at position ownSamplesStart, so with a start of 1000 position 1010
            // reads index 10.
            position -= region.ownSamplesStart;
        }

        if (audio->getNumChannels() == 0 || position < 0 || position >= audio->getNumSamples())
            return 0.0f;

        return audio->getSample (std::min (channel, audio->getNumChannels() - 1), (int) position);
    }

    /** One region's placement at the host rate. */
    struct Placement
    {
        const PreparedRegion* region = nullptr;
        const Render* edited = nullptr;
        const Render* neutral = nullptr;
        int64_t playbackStart = 0;        // B
        int64_t playbackEnd = 0;          // C
        int64_t modificationStart = 0;
        int64_t editedStart = 0;
        int64_t neutralStart = 0;

        /** The sample of a render at host position G, or the original audio there when the
            render has nothing of its own (or there is none). */
        float sampleOf (const Render* render, int64_t renderStart, int channel, int64_t G) const noexcept
        {
            if (render != nullptr && render->holdsSamples())
                return render->sampleAt (channel, G - renderStart);

            // The region's first host sample maps to modificationStart: with playbackStart 1000
            // and modificationStart 500, G 1010 reads position 510.
            return originalSample (*region, channel, modificationStart + (G - playbackStart));
        }

        /** The blended value n + (e - n) w of one channel at G; 0 when not finite. */
        float valueAt (int channel, int64_t G, float w) const noexcept
        {
            // The neutral sound is cut to [playbackStart, playbackEnd); outside it n is 0, and an
            // edited render that reaches further is heard as e * w.
            const auto n = (G >= playbackStart && G < playbackEnd) ? sampleOf (neutral, neutralStart, channel, G) : 0.0f;
            const auto e = edited != nullptr ? sampleOf (edited, editedStart, channel, G) : n;
            const auto value = n + (e - n) * w;
            return std::isfinite (value) ? value : 0.0f;
        }
    };

    float moveToward (float w, float target, float step) noexcept
    {
        return w < target ? std::min (target, w + step) : std::max (target, w - step);
    }
}

bool PublishedRenderState::render (const RegionList& regionList, juce::AudioBuffer<float>& buffer, double sampleRate, int64_t blockStart,
                                   float* blendValues, bool hostBypass) const noexcept
{
    const auto count = regionList.count;
    const auto channels = buffer.getNumChannels();
    const auto length = buffer.getNumSamples();

    if (count < 1 || count > RegionList::capacity || channels < 1 || channels > 2)
        return false;

    std::array<const PreparedRegion*, (size_t) RegionList::capacity> prepared {};

    for (int32_t i = 0; i < count; ++i)
    {
        const auto* region = find (regionList.items[(size_t) i]);

        if (region == nullptr || ! region->sourceReady || std::abs (region->hostSampleRate - sampleRate) > 0.01
            || (region->needsNeutralRender && region->neutralRender == nullptr))
            return false;

        prepared[(size_t) i] = region;
    }

    buffer.clear();

    // The weight change per sample for a full ramp from 0 to 1: at 48000 Hz it is 1/480.
    const auto step = (float) (1.0 / (0.01 * sampleRate));
    const auto blockEnd = blockStart + length;

    for (int32_t i = 0; i < count; ++i)
    {
        const auto& region = *prepared[(size_t) i];
        const auto* control = region.control.get();
        const auto playsOriginal = hostBypass || (control != nullptr && control->playsOriginal());
        const auto target = playsOriginal ? 0.0f : 1.0f;
        auto w = blendValues != nullptr ? blendValues[i] : target;

        Placement place;
        place.region = &region;
        place.edited = region.render.get();
        place.neutral = region.neutralRender.get();
        place.playbackStart = samplesAt (sampleRate, region.playbackStart);
        // Start and duration are rounded separately, so the length in samples does not depend on
        // where the start falls: a start of 0.5 and a duration of 10.5 samples give 1 and 12.
        place.playbackEnd = place.playbackStart + samplesAt (sampleRate, region.playbackDuration);
        place.modificationStart = samplesAt (sampleRate, region.modificationStart);
        place.neutralStart = place.neutral != nullptr ? samplesAt (sampleRate, place.neutral->playbackStart) : 0;

        auto reachStart = place.playbackStart;
        auto reachEnd = place.playbackEnd;

        if (place.edited != nullptr)
        {
            place.editedStart = samplesAt (sampleRate, place.edited->playbackStart);
            // The edited render may begin before the region or end after it: region 1000..2000
            // with a render of 1200 samples from 900 gives 900..2100. The neutral render needs no
            // such widening, as valueAt silences it outside the region.
            reachStart = std::min (reachStart, place.editedStart);
            reachEnd = std::max (reachEnd, place.editedStart + place.edited->length);
        }

        if (blockStart < reachEnd && blockEnd > reachStart)
        {
            const auto sourceChannels = region.source != nullptr ? region.source->channelCount() : region.ownSamples.getNumChannels();
            // A mono output takes the mean of channels 0 and 1 of a multichannel source; otherwise
            // output channel j asks for channel j.
            const auto downmix = channels == 1 && sourceChannels > 1;

            for (int k = 0; k < length; ++k)
            {
                // Advanced once per frame, before the channels are read, so both channels share
                // one weight.
                w = moveToward (w, target, step);
                const auto G = blockStart + k;

                if (downmix)
                {
                    buffer.getWritePointer (0)[k] += 0.5f * (place.valueAt (0, G, w) + place.valueAt (1, G, w));
                    continue;
                }

                for (int j = 0; j < channels; ++j)
                    buffer.getWritePointer (j)[k] += place.valueAt (j, G, w);
            }
        }
        else
        {
            // A region out of reach still moves its weight by the whole block, as the loop above
            // would: 512 samples at 48000 Hz cover the 480-step ramp.
            w = moveToward (w, target, step * (float) length);
        }

        // Stored by list index, so the caller's values must follow the order of regionList.
        if (blendValues != nullptr)
            blendValues[i] = w;
    }

    return true;
}

} // namespace Chronotone
