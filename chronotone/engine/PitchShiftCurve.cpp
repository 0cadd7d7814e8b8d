/*
 * Works out for each analysis frame how many semitones the audio has to move, and reads that curve
 * back at a given time. buildPitchShiftCurve marks the usable frames, then fills two arrays note
 * by note: the correction towards the target, and the drift and vibrato to take away. The two stay
 * apart until the end because only the correction is averaged over the transition time. Both
 * functions use binary searches, so the frame times must ascend.
 */
#include "PitchShiftCurve.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

double PitchShiftCurve::valueAt (double t) const noexcept
{
    const auto count = times.size();

    // The negated comparison makes a NaN time give 0 as well.
    if (count == 0 || ! (t >= times.front()) || t > times.back())
        return 0.0;

    // At exactly the last frame time upper_bound returns the end; the clamp then makes the last
    // frame hi with fraction 1. A single frame gives lo == hi.
    const auto hi = std::min (count - 1, (size_t) (std::upper_bound (times.begin(), times.end(), t) - times.begin()));
    const auto lo = hi > 0 ? hi - 1 : 0;

    if (! valid[lo] || ! valid[hi])
        return 0.0;

    const auto fraction = lo == hi ? 0.0 : (t - times[lo]) / std::max (times[hi] - times[lo], 1.0e-9);
    return (double) values[lo] + ((double) values[hi] - (double) values[lo]) * fraction;
}

PitchShiftCurve buildPitchShiftCurve (const RenderRequest& request, const WarpMap& warpMap)
{
    PitchShiftCurve curve;

    if (request.analysis == nullptr)
        return curve;

    const auto& frames = request.analysis->frames;
    const auto count = frames.size();
    const auto& settings = request.record.settings;
    const auto& item = request.item;

    curve.times.resize (count);
    curve.values.assign (count, 0.0f);
    curve.valid.resize (count);
    std::vector<double> correction (count, 0.0), retain (count, 0.0), smooth (count, 0.0);

    for (size_t k = 0; k < count; ++k)
    {
        curve.times[k] = frames[k].time;
        curve.valid[k] = frames[k].voiced && frames[k].confidence >= 0.5f;
    }

    const auto firstAtOrAfter = [&curve] (double t)
    {
        return (size_t) (std::lower_bound (curve.times.begin(), curve.times.end(), t) - curve.times.begin());
    };

    const auto strength = (double) settings[RegionRow::pitchStrength] / 100.0;
    const auto driftRetain = (double) settings[RegionRow::pitchDrift] / 100.0;
    const auto vibratoRetain = (double) settings[RegionRow::pitchVibrato] / 100.0;
    const auto target = (double) settings[RegionRow::pitchMode];
    const auto alpha = 1.0 - std::exp (-0.02);

    for (const auto& note : request.record.notes)
    {
        if (note.conflict)
            continue;

        const auto a = firstAtOrAfter (note.start);
        const auto b = firstAtOrAfter (note.end);

        // Also keeps b - 1 below from wrapping when the note ends before the first frame and both
        // indices are 0.
        if (a >= b)
            continue;

        // The slow part of the deviation from the centre (drift), smoothed without delay.
        auto y = 0.0;

        for (auto k = a; k < b; ++k)
        {
            // An invalid frame counts as lying on the centre, so the drift decays across it
            // instead of following a doubtful pitch.
            const auto deviation = curve.valid[k] ? (double) frames[k].pitch - note.centre : 0.0;
            y += (deviation - y) * alpha;
            smooth[k] = y;
        }

        // The backward pass cancels the lag of the forward one. It starts from the last smoothed
        // value, not from 0.
        y = smooth[b - 1];

        for (auto k = b; k-- > a;)
        {
            y += (smooth[k] - y) * alpha;
            smooth[k] = y;
        }

        const auto offset = note.offset / 100.0;
        const auto wanted = note.centre + offset;
        const auto manual = std::round (note.centre) + offset;

        for (auto k = a; k < b; ++k)
        {
            if (! curve.valid[k])
                continue;

            double goal;

            if (target < 0.5f)
            {
                goal = manual;
            }
            else if (target < 1.5f)
            {
                goal = snapPitchToScale (wanted, settings);
            }
            else
            {
                // Source time goes through the warp map to output time, then through the item's
                // placement and playback stretch to song time.
                const auto output = warpMap.sourceToOutput (curve.times[k]);
                const auto songTime = (double) settings[RegionRow::alignOffset] / 1000.0
                                    + (output - item.modificationStart) * item.playbackDuration / std::max (item.modificationDuration, 1.0e-9)
                                    + item.playbackStart;
                int32_t guideNote = 0;

                if (request.guide.noteAt (songTime, guideNote))
                {
                    goal = guideNote + offset;
                }
                else
                {
                    goal = manual;
                    curve.missingGuideNote = true;
                }
            }

            // The offset applies in full and strength scales only the rest. Manual with centre
            // 60.3, offset 50 cents and strength 50 %: 0.5 + (60.5 - 60.8) * 0.5 = 0.35 semitone.
            correction[k] = offset + (goal - wanted) * strength;
            const auto deviation = (double) frames[k].pitch - note.centre;
            // With drift 0 % and vibrato 100 %, a deviation of 0.4 whose smooth part is 0.3 gives
            // -0.3, leaving the 0.1 of vibrato.
            retain[k] = (driftRetain - 1.0) * smooth[k] + (vibratoRetain - 1.0) * (deviation - smooth[k]);
        }
    }

    const auto transition = (double) settings[RegionRow::pitchTransition] / 1000.0;

    if (transition > 0.0 && count >= 2)
    {
        std::vector<double> running (count + 1, 0.0);

        for (size_t k = 0; k < count; ++k)
            running[k + 1] = running[k] + correction[k];

        // Both window ends only move forward, so the averaging stays linear in the frame count.
        // Frame k itself is inside the window, hence hi > lo.
        size_t lo = 0, hi = 0;

        for (size_t k = 0; k < count; ++k)
        {
            while (lo < k && curve.times[lo] < curve.times[k] - transition / 2.0)
                ++lo;

            while (hi < count && curve.times[hi] <= curve.times[k] + transition / 2.0)
                ++hi;

            // Frames without a correction enter the mean as 0, so the shift ramps near the edges
            // of a note.
            if (curve.valid[k])
                curve.values[k] = (float) ((running[hi] - running[lo]) / (double) std::max<size_t> (1, hi - lo) + retain[k]);
        }
    }
    else
    {
        for (size_t k = 0; k < count; ++k)
            if (curve.valid[k])
                curve.values[k] = (float) (correction[k] + retain[k]);
    }

    return curve;
}

} // namespace Chronotone
