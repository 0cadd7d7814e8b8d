/*
 * Drives a libebur128 state and keeps a second set of per-slot energy sums beside it. Audio enters
 * through addFrames, which updates both; momentary and shortTerm then read the sums, while the
 * integrated, range and peak queries ask the library. A successful create has to come first, since
 * without a state addFrames does nothing and those queries return false.
 */
#include "Ebur128State.h"

#include "Ebur128StateAccess.h"

namespace Loudness
{

Ebur128State::~Ebur128State()
{
    destroy();
}

bool Ebur128State::create (unsigned int channels, unsigned long sampleRate, int mode) noexcept
{
    // Runs before the channel check, so a failed create leaves no state at all, not the previous
    // one.
    destroy();

    if (channels == 0)
        return false;

    state = ebur128_init (channels, sampleRate, mode);

    if (state == nullptr)
        return false;

    // The allocation may throw, and an exception leaving this noexcept method would terminate the
    // program.
    try
    {
        slotSums.assign (velmora_ebur128_slot_count (state), 0.0);
    }
    catch (...)
    {
        destroy();
        return false;
    }

    return true;
}

void Ebur128State::destroy() noexcept
{
    if (state != nullptr)
        ebur128_destroy (&state);

    state = nullptr;
}

void Ebur128State::addFrames (const float* interleaved, size_t frames) noexcept
{
    if (state == nullptr || frames == 0)
        return;

    // Read before the frames go in, because adding them moves the ring position and the slot sums
    // must start at the first new frame.
    const auto from = velmora_ebur128_ring_position (state);
    (void) ebur128_add_frames_float (state, interleaved, frames);
    velmora_ebur128_accumulate_slots (state, from, frames, slotSums.data());
}

bool Ebur128State::momentary (double& lufs) const noexcept
{
    // 4 slots of 100 ms make the 400 ms window.
    return state != nullptr && velmora_ebur128_loudness_from_slots (state, slotSums.data(), 4, &lufs) == EBUR128_SUCCESS;
}

bool Ebur128State::shortTerm (double& lufs) const noexcept
{
    // The short-term mode includes the momentary bit, so both must be set: 115 & 3 = 3 passes, a
    // momentary-only 1 does not.
    return state != nullptr && (state->mode & EBUR128_MODE_S) == EBUR128_MODE_S
        && velmora_ebur128_loudness_from_slots (state, slotSums.data(), 30, &lufs) == EBUR128_SUCCESS;
}

bool Ebur128State::integrated (double& lufs) const noexcept
{
    // Under liveMode this returns false, as 115 lacks the integrated bit (4).
    return state != nullptr && ebur128_loudness_global (state, &lufs) == EBUR128_SUCCESS;
}

bool Ebur128State::loudnessRange (double& lu) const noexcept
{
    return state != nullptr && ebur128_loudness_range (state, &lu) == EBUR128_SUCCESS;
}

bool Ebur128State::samplePeak (unsigned int channel, double& peak) const noexcept
{
    return state != nullptr && ebur128_sample_peak (state, channel, &peak) == EBUR128_SUCCESS;
}

bool Ebur128State::truePeak (unsigned int channel, double& peak) const noexcept
{
    return state != nullptr && ebur128_true_peak (state, channel, &peak) == EBUR128_SUCCESS;
}

bool Ebur128State::previousSamplePeak (unsigned int channel, double& peak) const noexcept
{
    return state != nullptr && ebur128_prev_sample_peak (state, channel, &peak) == EBUR128_SUCCESS;
}

bool Ebur128State::previousTruePeak (unsigned int channel, double& peak) const noexcept
{
    return state != nullptr && ebur128_prev_true_peak (state, channel, &peak) == EBUR128_SUCCESS;
}

bool Ebur128State::hasShortTermEntries() const noexcept
{
    return velmora_ebur128_has_short_term_entries (state) != 0;
}

void Ebur128State::resetPeaks() noexcept
{
    velmora_ebur128_reset_peaks (state);
}

void Ebur128State::resetFilters() noexcept
{
    velmora_ebur128_reset_filters (state);
}

void Ebur128State::resetFull() noexcept
{
    velmora_ebur128_reset_full (state);
}

} // namespace Loudness
