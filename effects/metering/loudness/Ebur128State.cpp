/*
 * Owns one libebur128 state and turns the library's status codes into plain true or false. After
 * create succeeds, addFrames feeds the audio and the readers query what has accumulated; without a
 * state, feeding does nothing and the readers return false. The resets go through the companion C
 * functions, which reach into the library's private layout.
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
    // Releasing the old state first lets create be called again without a leak, and a failed call
    // leaves no state behind.
    destroy();

    if (channels == 0)
        return false;

    state = ebur128_init (channels, sampleRate, mode);
    return state != nullptr;
}

void Ebur128State::destroy() noexcept
{
    if (state != nullptr)
        ebur128_destroy (&state);

    state = nullptr;
}

void Ebur128State::addFrames (const float* interleaved, size_t frames) noexcept
{
    // The count is in frames, so the buffer must hold frames times channels samples.
    if (state != nullptr && frames > 0)
        (void) ebur128_add_frames_float (state, interleaved, frames);
}

bool Ebur128State::momentary (double& lufs) const noexcept
{
    return state != nullptr && ebur128_loudness_momentary (state, &lufs) == EBUR128_SUCCESS;
}

bool Ebur128State::shortTerm (double& lufs) const noexcept
{
    return state != nullptr && ebur128_loudness_shortterm (state, &lufs) == EBUR128_SUCCESS;
}

bool Ebur128State::integrated (double& lufs) const noexcept
{
    // False also covers a state created without the mode this measure needs, so test the result
    // before using the value. True does not promise a finite number: silence reads as minus
    // infinity.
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
    // Covers only the most recent addFrames call, unlike samplePeak, which runs since the last
    // peak reset.
    return state != nullptr && ebur128_prev_sample_peak (state, channel, &peak) == EBUR128_SUCCESS;
}

bool Ebur128State::previousTruePeak (unsigned int channel, double& peak) const noexcept
{
    return state != nullptr && ebur128_prev_true_peak (state, channel, &peak) == EBUR128_SUCCESS;
}

bool Ebur128State::hasShortTermEntries() const noexcept
{
    // No null check is needed here or in the resets below, because the C functions make it
    // themselves.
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
