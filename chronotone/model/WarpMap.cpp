/*
 * Checks a list of timing anchors, then converts times in either direction by straight-line
 * interpolation between neighbouring anchors. setAnchors writes the members only after its checks
 * have passed. The conversions and localStretchAt do not test the anchors again: their binary
 * searches and divisions rely on source and output times that both increase.
 */
#include "WarpMap.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace Chronotone
{

bool WarpMap::setAnchors (std::vector<AnchorRecord> newAnchors, Limits newLimits, juce::String& error)
{
    error.clear();

    if (! (std::isfinite (newLimits.sampleRate) && newLimits.sampleRate >= 1.0)
        || ! std::isfinite (newLimits.minStretch) || ! std::isfinite (newLimits.maxStretch)
        || ! (newLimits.minStretch > 0.0) || ! (newLimits.minStretch <= newLimits.maxStretch))
    {
        error = WarpText::invalidLimits;
        return false;
    }

    if (newAnchors.size() < 2 || ! newAnchors.front().locked || ! newAnchors.back().locked)
    {
        error = WarpText::boundariesRequired;
        return false;
    }

    const auto oneSample = 1.0 / newLimits.sampleRate;
    std::unordered_set<int64_t> seen;
    seen.reserve (newAnchors.size());

    for (size_t i = 0; i < newAnchors.size(); ++i)
    {
        const auto& anchor = newAnchors[i];

        // The offset itself must be finite because times outside the anchors are shifted by it;
        // two finite times of opposite sign can still overflow. insert reports false for an ID
        // already seen.
        if (! std::isfinite (anchor.source) || ! std::isfinite (anchor.modified)
            || ! std::isfinite (anchor.modified - anchor.source) || ! seen.insert (anchor.id).second)
        {
            error = WarpText::finiteAndUnique;
            return false;
        }

        if (i == 0)
            continue;

        const auto ds = anchor.source - newAnchors[i - 1].source;
        const auto dm = anchor.modified - newAnchors[i - 1].modified;

        // At 48000 Hz a sample lasts about 0.0000208 s; the small tolerance absorbs rounding in
        // the subtraction. An anchor that steps back in time gives a negative gap and fails here
        // too.
        if (! (ds + 1.0e-12 >= oneSample) || ! (dm + 1.0e-12 >= oneSample))
        {
            error = WarpText::spacing;
            return false;
        }

        const auto ratio = dm / ds;

        if (! std::isfinite (ratio) || ! (ratio >= newLimits.minStretch - 1.0e-12) || ! (ratio <= newLimits.maxStretch + 1.0e-12))
        {
            error = WarpText::stretchRatio;
            return false;
        }
    }

    anchors = std::move (newAnchors);
    limits = newLimits;
    return true;
}

double WarpMap::sourceToOutput (double t) const noexcept
{
    if (! std::isfinite (t))
        return 0.0;

    if (anchors.empty())
        return t;

    const auto& first = anchors.front();
    const auto& last = anchors.back();

    if (t <= first.source)
        return t + (first.modified - first.source);

    if (t >= last.source)
        return t + (last.modified - last.source);

    // The early returns leave t strictly between the first and last anchors, so next is neither
    // begin nor end. With anchors mapping 0 to 0, 1 to 2 and 3 to 3, t = 2 gives 2 + (2 - 1) * (3
    // - 2) / (3 - 1) = 2.5.
    const auto next = std::upper_bound (anchors.begin(), anchors.end(), t,
                                        [] (double time, const AnchorRecord& a) { return time < a.source; });
    const auto& prev = *(next - 1);
    return prev.modified + (t - prev.source) * (next->modified - prev.modified) / (next->source - prev.source);
}

double WarpMap::outputToSource (double u) const noexcept
{
    if (! std::isfinite (u))
        return 0.0;

    if (anchors.empty())
        return u;

    const auto& first = anchors.front();
    const auto& last = anchors.back();

    if (u <= first.modified)
        return u + (first.source - first.modified);

    if (u >= last.modified)
        return u + (last.source - last.modified);

    // The same search on output times; with those anchors 2.5 gives 1 + (2.5 - 2) * 2 / 1 = 2.
    const auto next = std::upper_bound (anchors.begin(), anchors.end(), u,
                                        [] (double time, const AnchorRecord& a) { return time < a.modified; });
    const auto& prev = *(next - 1);
    return prev.source + (u - prev.modified) * (next->source - prev.source) / (next->modified - prev.modified);
}

double WarpMap::localStretchAt (double t) const noexcept
{
    // The last anchor is excluded because the search would return end there.
    if (! std::isfinite (t) || anchors.size() < 2 || t < anchors.front().source || t >= anchors.back().source)
        return 1.0;

    const auto next = std::upper_bound (anchors.begin(), anchors.end(), t,
                                        [] (double time, const AnchorRecord& a) { return time < a.source; });
    const auto& prev = *(next - 1);
    return (next->modified - prev.modified) / (next->source - prev.source);
}

} // namespace Chronotone
