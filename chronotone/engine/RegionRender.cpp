/*
 * Turns one render request into a Render, refusing with a status as soon as a check fails. The
 * work then takes one of three routes: a bare reference into the source, a copied window of it, or
 * that window fed block by block through the stretcher. Stretched output gathers in per-channel
 * lists, is cut to the planned length and faded; polarity and phase come last. Three clocks are in
 * play: source seconds, seconds warped by the anchors, and host seconds, which scale warped
 * seconds by the host stretch. No state is kept between calls.
 */
#include "RegionRender.h"

#include "PitchShiftCurve.h"

#include "chronotone/model/RecordMaths.h"

#include "frame/dsp/Constants.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace Chronotone
{

namespace
{
    constexpr double windowByteLimit = 805306368.0;   // 768 MiB of float samples
    constexpr double longestWindow = 900.0;           // seconds
    // Also the step at which ratio and pitch can change in real time: 256 frames are about 5.3 ms
    // at 48 kHz. The silence buffer has this length and the stretcher is told it as its maximum,
    // so no process call may pass more.
    constexpr int processBlock = 256;
    constexpr int studyBlock = 8192;
    // The scratch vectors are allocated at this length and drainStretcherOutput caps each retrieve
    // with it, so the two uses have to stay equal.
    constexpr int retrieveBlock = 4096;

    // A null flag means the render cannot be cancelled.
    bool isSet (const std::atomic<bool>* flag) noexcept { return flag != nullptr && flag->load(); }

    bool withinStretchLimits (double ratio) noexcept { return std::isfinite (ratio) && ratio >= 0.125 && ratio <= 8.0; }

    /** Half-away rounding of a position known to be finite. */
    int64_t samplePosition (double x) noexcept { return (int64_t) std::round (x); }

    std::shared_ptr<Render> render (const RenderRequest& request, const std::atomic<bool>* cancel);

    /** Fades both ends of every channel with a raised cosine over min(8 ms, half the length). */
    void fadeEnds (juce::AudioBuffer<float>& samples, double rate)
    {
        const auto length = samples.getNumSamples();
        // About 384 samples at 48 kHz. Half the length is the cap, so the two ramps never overlap
        // and no sample is scaled twice.
        const auto n = std::min ((int) (rate * 0.008), length / 2);

        for (int i = 0; i < n; ++i)
        {
            // Runs from 0 at the outermost sample to 1 at i = n - 1. The max keeps a one-sample
            // fade from dividing by zero; its gain is then 0.
            const auto gain = (float) (0.5 - 0.5 * std::cos (Frame::pi * i / std::max (n - 1, 1)));

            for (int c = 0; c < samples.getNumChannels(); ++c)
            {
                auto* data = samples.getWritePointer (c);
                data[i] *= gain;
                data[length - 1 - i] *= gain;
            }
        }
    }

    /** Polarity, and a first-order all-pass whose phase lag at the pivot is the rotation. */
    void applyPolarityAndPhase (juce::AudioBuffer<float>& samples, const RegionSettings& settings, double rate)
    {
        const auto polarity = settings[RegionRow::alignPolarity] > 0.5f ? -1.0f : 1.0f;
        const auto degrees = (double) settings[RegionRow::alignPhase];

        // Too small a rotation to be worth filtering, so the polarity alone is applied; a negative
        // angle ends up here as well.
        if (degrees < 1.0e-4)
        {
            if (polarity < 0.0f)
                for (int c = 0; c < samples.getNumChannels(); ++c)
                    juce::FloatVectorOperations::negate (samples.getWritePointer (c), samples.getReadPointer (c), samples.getNumSamples());

            return;
        }

        if (degrees > 179.999)
        {
            // A half turn is an inversion; with the polarity inverted too the two cancel.
            if (polarity > 0.0f)
                for (int c = 0; c < samples.getNumChannels(); ++c)
                    juce::FloatVectorOperations::negate (samples.getWritePointer (c), samples.getReadPointer (c), samples.getNumSamples());

            return;
        }

        // Held below half the rate so that the second tangent stays finite and positive. The first
        // tangent grows without bound towards 180 degrees, which is why half turns have left
        // already.
        const auto pivot = std::min ((double) settings[RegionRow::alignPivot], 0.45 * rate);
        // The filter lags by 2 * atan (k * tan (pi * f / rate)), so this k gives exactly the
        // wanted angle at f = pivot. For 90 degrees at a quarter of the rate both tangents are 1,
        // k is 1 and a is 0: the filter becomes a one-sample delay, which is a quarter turn at
        // that frequency.
        const auto k = std::tan (degrees * Frame::pi / 360.0) / std::tan (Frame::pi * pivot / rate);
        const auto a = (1.0 - k) / (1.0 + k);

        for (int c = 0; c < samples.getNumChannels(); ++c)
        {
            auto* data = samples.getWritePointer (c);
            // Each channel starts from silence with its own filter memory.
            auto state = 0.0;

            for (int i = 0; i < samples.getNumSamples(); ++i)
            {
                const auto x = (double) data[i];
                // The output uses the memory left by the previous sample, so the state may be
                // updated only after y is known. Polarity is applied on the way out and does not
                // enter the recursion.
                const auto y = a * x + state;
                state = x - a * y;
                data[i] = (float) (polarity * y);
            }
        }
    }

    std::shared_ptr<Render> render (const RenderRequest& request, const std::atomic<bool>* cancel)
    {
        auto result = std::make_shared<Render>();
        const auto& record = request.record;
        const auto& item = request.item;
        const auto& source = request.source;
        const auto rate = request.targetSampleRate;

        // 1.
        result->recordRevision = record.revision;
        // The stamps are written ahead of the first check, so a refused render still tells which
        // revisions, region and rate it belongs to. A missing source reads as revision 0.
        result->sourceRevision = source != nullptr ? (uint64_t) source->revision : 0;
        result->guideRevision = request.guide.revision;
        result->region = item.region;
        result->sampleRate = rate;

        // Fields already filled in, such as length, keep their values, so readers have to go by
        // ready. The source reference is set on the neutral route alone, which means holdsSamples
        // is false after a refusal.
        const auto refuse = [&result] (const juce::String& text)
        {
            result->ready = false;
            result->status = text;
            result->samples = {};   // a refusal keeps nothing it allocated
            return result;
        };

        // 2 - 5.
        if (isSet (cancel))
            return refuse (RenderText::cancelled);

        // Two channels are the ceiling because the pointer arrays and the stretcher scratch below
        // have two places.
        if (source == nullptr || source->frameCount() == 0 || (source->channelCount() != 1 && source->channelCount() != 2)
            || ! (std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0))
            return refuse (RenderText::sourceUnavailable);

        // Written as a negated comparison so that a source rate that is not a number is refused as
        // well.
        if (! (std::abs (source->sampleRate - rate) <= 0.01))
            return refuse (RenderText::conversionPending);

        juce::String warpError;
        const auto map = buildWarpMap (record, (double) source->frameCount() / source->sampleRate, rate, warpError);

        if (warpError.isNotEmpty())
            return refuse (warpError);

        // 6. A record in conflict plays neutrally.
        if (record.conflict)
        {
            // Carries over the source, the placement and the revisions, but neither the settings
            // nor the conflict flag, so the inner call takes the ordinary route instead of coming
            // back here.
            RenderRequest neutral;
            neutral.source = source;
            neutral.item = item;
            neutral.record.revision = record.revision;
            neutral.guide.revision = request.guide.revision;
            neutral.targetSampleRate = rate;
            auto neutralRender = render (neutral, cancel);
            // Replaces whatever status the inner render ended with, a refusal included; ready
            // still tells whether it can be played.
            neutralRender->status = RenderText::conflict;
            neutralRender->edited = false;
            return neutralRender;
        }

        // 7. The source window.
        const auto channels = source->channelCount();
        const auto modificationStart = item.modificationStart;
        const auto modificationDuration = item.modificationDuration;

        // Everything is bounded in floating point before it is rounded or cast to int. The byte
        // limit can bite before the time limit: at 192 kHz in stereo it is reached after about 524
        // s, well short of 900.
        if (! std::isfinite (item.playbackStart) || ! std::isfinite (modificationStart) || ! std::isfinite (item.playbackDuration)
            || ! std::isfinite (modificationDuration) || ! (modificationDuration > 0.0 && modificationDuration <= longestWindow)
            || ! (item.playbackDuration > 0.0) || modificationDuration * rate * channels * 4.0 > windowByteLimit)
            return refuse (RenderText::windowExtent);

        // Host seconds per source second: 2 s of source played over 3 s give 1.5.
        const auto hostStretch = item.playbackDuration / std::max (modificationDuration, 1.0e-9);
        const auto modificationEnd = modificationStart + modificationDuration;
        // Warped seconds, before the host stretch. If modificationStart is 1.0, warpStart 1.1 and
        // the host stretch 2, the first sample plays 0.2 s later than the region's own start.
        const auto warpStart = map.sourceToOutput (modificationStart);
        const auto warpEnd = map.sourceToOutput (modificationEnd);
        const auto inputLength = samplePosition (modificationDuration * rate);
        const auto startSample = samplePosition (modificationStart * rate);
        const auto& settings = record.settings;

        // 8. Placement and the rendered extent.
        result->playbackStart = (warpStart - modificationStart) * hostStretch + item.playbackStart + (double) settings[RegionRow::alignOffset] / 1000.0;
        // A warped length of 3 s at a host stretch of 1.5 and 48 kHz gives 216000 samples. It
        // stays a double until the checks have passed, so an absurd value cannot overflow the
        // rounding.
        const auto extent = (warpEnd - warpStart) * hostStretch * rate;

        if (! std::isfinite (extent) || extent < 1.0 || extent > rate * longestWindow || channels * extent * 4.0 > windowByteLimit)
            return refuse (RenderText::renderedExtent);

        const auto length = samplePosition (extent);

        // 9. The combined stretch of every segment the window touches.
        const auto combinedAt = [&] (double t) { return map.localStretchAt (t) * hostStretch; };

        if (! withinStretchLimits (combinedAt (modificationStart)))
            return refuse (RenderText::localStretchWindow);

        // The stretch changes at anchors, so the window start and one probe behind each anchor
        // inside cover every segment. The quarter sample moves the probe off the anchor into the
        // segment that begins there.
        for (const auto& anchor : map.getAnchors())
            if (anchor.source >= modificationStart && anchor.source < modificationEnd && ! withinStretchLimits (combinedAt (anchor.source + 0.25 / rate)))
                return refuse (RenderText::localStretchWindow);

        // 10.
        if (length < 1 || length > (int64_t) (rate * longestWindow) || (double) length * channels * 4.0 > windowByteLimit)
            return refuse (RenderText::renderedExtentLimit);

        // The limits above allow at most 900 s at 384 kHz, 345.6 million samples, which fits 32
        // bits.
        result->length = (int32_t) length;

        // 11 - 13. What the render has to do.
        const auto curve = buildPitchShiftCurve (request, map);

        // A shift that is not a number (from a damaged note) is no shift for the stretcher.
        const auto shiftAt = [&curve] (double t)
        {
            const auto shift = curve.valueAt (t);
            return std::isfinite (shift) ? shift : 0.0;
        };

        // Looked up separately because the curve may have no point at the window's edge.
        const auto startShift = shiftAt (modificationStart);
        // Set by any shift other than zero, a perfectly steady one included, so the offline route
        // below runs with no shift at all.
        auto pitchVaries = std::abs (startShift) > 1.0e-5;
        auto pitchInRange = std::abs (startShift) <= 36.0001;

        for (size_t k = 0; k < curve.times.size(); ++k)
        {
            // A value that is not a number fails this comparison and is passed over, in keeping
            // with shiftAt; an infinite one goes on to be out of range.
            if (curve.times[k] >= modificationStart && curve.times[k] <= modificationEnd && std::abs (curve.values[k]) > 1.0e-5)
            {
                pitchVaries = true;

                if (std::abs (curve.values[k]) > 36.0001)
                    pitchInRange = false;
            }
        }

        if (! pitchInRange)
            return refuse (RenderText::pitchRange);

        auto timeStretched = std::abs (hostStretch - 1.0) > 1.0e-9;

        // Anchors beyond the window count too, since a moved one can still bend the segment that
        // reaches into it.
        for (const auto& anchor : map.getAnchors())
            if (std::abs (anchor.modified - anchor.source) > 1.0e-9)
                timeStretched = true;

        const auto phaseOrPolarity = settings[RegionRow::alignPolarity] > 0.5f || settings[RegionRow::alignPhase] > 1.0e-4f;
        // Asks the record and not the curve, so a region can wait for analysis although its curve
        // is flat in this window.
        const auto pitchWork = needsPitchProcessing (record);

        if (pitchWork && request.analysis == nullptr)
            return refuse (RenderText::analysisPending);

        if (pitchWork && request.analysis->polyphonic)
            return refuse (RenderText::polyphonic);

        // 14. Nothing changes the sound: play the source itself.
        if (! pitchVaries && ! timeStretched && ! phaseOrPolarity)
        {
            result->source = source;
            // May be negative or beyond the source; sampleAt answers 0 for those places.
            result->sourceOffset = startSample;
            result->ready = true;
            // The offset acts through playbackStart alone, so the samples are the source's own and
            // yet the region counts as edited.
            result->edited = std::abs (settings[RegionRow::alignOffset]) > 1.0e-4f;
            result->status = result->edited ? RenderText::fixedOffset : RenderText::neutral;
            return result;
        }

        // 15, 16. The window of the source.
        juce::AudioBuffer<float> window (channels, (int) inputLength);
        // Whatever part of the window lies outside the source has to be silent, because the copy
        // below fills just the overlap.
        window.clear();

        for (int c = 0; c < channels; ++c)
        {
            // With a window that begins 100 samples before the source, from is 0 and the copy
            // lands at index 100, leaving 0 to 99 silent.
            const auto from = std::max<int64_t> (startSample, 0);
            const auto to = std::min<int64_t> (startSample + inputLength, source->frameCount());

            if (from < to)
                window.copyFrom (c, (int) (from - startSample), source->samples, c, (int) from, (int) (to - from));
        }

        if (isSet (cancel))
            return refuse (RenderText::cancelled);

        // 17. Polarity or phase alone need no stretcher.
        if (! pitchVaries && ! timeStretched)
        {
            // Window and render lengths are rounded separately and can differ slightly; the resize
            // keeps the audio and zeroes anything added. This route gets no fade.
            result->samples = std::move (window);
            result->samples.setSize (channels, (int) length, true, true);
        }
        else
        {
            // 18.
            const auto initialRatio = (double) length / (double) std::max<int64_t> (1, inputLength);

            // The ratio comes from the rounded lengths of the whole window. A window shorter than
            // half a sample rounds to 0, hence the divisor's floor of 1.
            if (! withinStretchLimits (initialRatio))
                return refuse (RenderText::combinedStretch);

            // The render's buffers come first: running out of memory leaves no stretcher half built.
            result->samples.setSize (channels, (int) length);
            // If the stretcher yields fewer frames than planned, the rest of the render stays at
            // this silence.
            result->samples.clear();
            std::vector<std::vector<float>> outputs ((size_t) channels);

            for (auto& output : outputs)
                output.reserve ((size_t) length + 16384);

            std::array<std::vector<float>, 2> scratch { std::vector<float> (retrieveBlock), std::vector<float> (retrieveBlock) };
            const std::vector<float> silence (processBlock, 0.0f);

            // 19.
            const auto options = renderStretcherOptions (settings[RegionRow::pitchFormants] > 0.5f, pitchVaries);
            // Pitch scale is a frequency factor: 12 semitones give 2, -12 give 0.5.
            RubberBand::RubberBandStretcher stretcher ((size_t) rate, (size_t) channels, options, initialRatio, std::pow (2.0, startShift / 12.0));
            stretcher.setMaxProcessSize (processBlock);
            stretcher.setExpectedInputDuration ((size_t) inputLength);

            const float* in[2] {};
            // Both stay 0 offline, which turns the padding loop and the trimming at the end into
            // no-ops.
            size_t startPad = 0, startDelay = 0;

            if (! pitchVaries)
            {
                // 20. Offline: the anchors inside the window become key frames.
                std::map<size_t, size_t> keyFrames;
                int64_t previousIn = 0, previousOut = 0;

                for (const auto& anchor : map.getAnchors())
                {
                    // The window's edges are left out: the overall ratio already takes frame 0 to
                    // 0 and the last frame to length.
                    if (! (anchor.source > modificationStart && anchor.source < modificationEnd))
                        continue;

                    // Both positions are relative to the window. From a window at 0 with no host
                    // stretch, an anchor moved from 1.0 s to 1.2 s at 48 kHz maps frame 48000 to
                    // 57600.
                    const auto inFrame = samplePosition ((anchor.source - modificationStart) * rate);
                    const auto outFrame = samplePosition ((anchor.modified - warpStart) * hostStretch * rate);

                    // Key frames have to rise strictly on both sides. Anchors a fraction of a
                    // sample apart can round to the same frame, and are refused rather than
                    // merged.
                    if (! (inFrame > 0 && inFrame < inputLength && outFrame > 0 && outFrame < length && inFrame > previousIn && outFrame > previousOut))
                        return refuse (RenderText::anchorsTooClose);

                    keyFrames[(size_t) inFrame] = (size_t) outFrame;
                    previousIn = inFrame;
                    previousOut = outFrame;
                }

                if (! keyFrames.empty())
                    stretcher.setKeyFrameMap (keyFrames);

                // The second condition gives an empty window one pass with a count of 0, so the
                // final flag is still sent.
                for (int64_t offset = 0; offset < inputLength || offset == 0; offset += studyBlock)
                {
                    if (isSet (cancel))
                        return refuse (RenderText::cancelled);

                    const auto count = std::min<int64_t> (studyBlock, inputLength - offset);

                    for (int c = 0; c < channels; ++c)
                        in[c] = window.getReadPointer (c) + offset;

                    stretcher.study (in, (size_t) count, offset + count >= inputLength);
                }
            }
            else
            {
                // 21.
                startPad = stretcher.getPreferredStartPad();
                // The pad counts input frames to feed, the delay output frames to discard. Both
                // are read before any audio goes in.
                startDelay = stretcher.getStartDelay();
            }

            // 23. The start pad as silence.
            for (size_t fed = 0; fed < startPad;)
            {
                const auto count = std::min<size_t> (processBlock, startPad - fed);

                for (int c = 0; c < channels; ++c)
                    in[c] = silence.data();

                // Not final, because the window itself follows.
                stretcher.process (in, count, false);
                drainStretcherOutput (stretcher, scratch, channels, outputs);
                fed += count;
            }

            // 24. The window, with ratio and pitch per block in real time.
            for (int64_t offset = 0; offset < inputLength || offset == 0; offset += processBlock)
            {
                if (isSet (cancel))
                    return refuse (RenderText::cancelled);

                const auto count = std::min<int64_t> (processBlock, inputLength - offset);

                if (pitchVaries)
                {
                    const auto produced = outputs[0].size();
                    // Where the output has got to, in warped seconds. With 50000 frames produced,
                    // a delay of 2000, 48 kHz and a host stretch of 2 it is 0.5 s past warpStart.
                    // The min keeps the unsigned subtraction from wrapping while the delay is
                    // still coming out.
                    const auto outputTime = (double) (produced - std::min (produced, startDelay)) / rate / hostStretch + warpStart;
                    const auto sourceTime = map.outputToSource (outputTime);
                    // The ratio follows the input position, whereas the pitch follows the source
                    // time the output has reached.
                    const auto ratio = map.localStretchAt (modificationStart + (double) offset / rate) * hostStretch;

                    if (! withinStretchLimits (ratio))
                        return refuse (RenderText::localStretch);

                    stretcher.setTimeRatio (ratio);
                    // The clamp keeps the scale within 1/8 to 8, as 36 semitones are three
                    // octaves.
                    stretcher.setPitchScale (std::pow (2.0, std::clamp (shiftAt (sourceTime), -36.0, 36.0) / 12.0));
                }

                for (int c = 0; c < channels; ++c)
                    in[c] = window.getReadPointer (c) + offset;

                stretcher.process (in, (size_t) std::max<int64_t> (count, 0), offset + count >= inputLength);
                drainStretcherOutput (stretcher, scratch, channels, outputs);
            }

            drainStretcherOutput (stretcher, scratch, channels, outputs);

            // 25. Exactly length frames after the start delay, faded at both ends.
            for (int c = 0; c < channels; ++c)
            {
                const auto& output = outputs[(size_t) c];
                // Tested before subtracting, since the sizes are unsigned and a short output would
                // wrap to a huge count.
                const auto available = output.size() > startDelay ? output.size() - startDelay : 0;
                const auto count = (int) std::min<size_t> (available, (size_t) length);

                if (count > 0)
                    result->samples.copyFrom (c, 0, output.data() + startDelay, count);
            }

            // Runs after the trimming, so the ramps sit on the render's own first and last frames
            // and not on the discarded delay.
            fadeEnds (result->samples, rate);
        }

        // 26, 27.
        applyPolarityAndPhase (result->samples, settings, rate);
        // Built after polarity and phase so that it shows the samples that will be played.
        result->buildOverview();
        result->ready = true;
        result->edited = true;
        result->status = curve.missingGuideNote ? RenderText::readyWithFallback : RenderText::ready;
        return result;
    }
}

//==============================================================================
std::shared_ptr<const Render> renderModification (const RenderRequest& request, const std::atomic<bool>* cancel)
{
    return render (request, cancel);
}

int renderStretcherOptions (bool preserveFormants, bool realtime) noexcept
{
    using Stretcher = RubberBand::RubberBandStretcher;
    int options = Stretcher::OptionEngineFiner | Stretcher::OptionChannelsTogether | Stretcher::OptionPitchHighConsistency;

    // Shifted formants and offline processing are the library's zero-valued defaults, so leaving a
    // flag out selects them.
    if (preserveFormants)
        options |= Stretcher::OptionFormantPreserved;

    if (realtime)
        options |= Stretcher::OptionProcessRealTime;

    return options;
}

void drainStretcherOutput (RubberBand::RubberBandStretcher& stretcher, std::array<std::vector<float>, 2>& scratch,
                           int channelCount, std::vector<std::vector<float>>& outputs)
{
    float* out[2] { scratch[0].data(), scratch[1].data() };

    // The count turns negative once the stretcher has finished, which ends the loop just as 0
    // does.
    for (auto ready = stretcher.available(); ready > 0; ready = stretcher.available())
    {
        const auto got = stretcher.retrieve (out, (size_t) std::min (ready, retrieveBlock));

        // Guards against spinning if frames are announced but none are handed over.
        if (got == 0)
            break;

        // Every channel grows by the same amount, which lets the render loop take the size of the
        // first list as the frame count.
        for (int c = 0; c < channelCount; ++c)
            outputs[(size_t) c].insert (outputs[(size_t) c].end(), out[c], out[c] + got);
    }
}

//==============================================================================
float Render::sampleAt (int channel, int64_t index) const noexcept
{
    if (index < 0 || index >= (int64_t) length)
        return 0.0f;

    float value = 0.0f;

    if (samples.getNumSamples() > 0 && samples.getNumChannels() > 0)
    {
        // The length and the buffer are separate fields, so an index within one is still checked
        // against the other.
        if (index >= samples.getNumSamples())
            return 0.0f;

        value = samples.getSample (std::clamp (channel, 0, samples.getNumChannels() - 1), (int) index);
    }
    else
    {
        // With an offset of -100, index 50 lands at -50, ahead of the source, and reads as
        // silence.
        const auto at = index + sourceOffset;

        if (source == nullptr || source->channelCount() == 0 || at < 0 || at >= source->frameCount())
            return 0.0f;

        value = source->samples.getSample (std::clamp (channel, 0, source->channelCount() - 1), (int) at);
    }

    return std::isfinite (value) ? value : 0.0f;
}

} // namespace Chronotone
