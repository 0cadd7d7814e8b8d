#pragma once

/* Operations on a libebur128 state that its public interface does not offer. Each accepts a
   null state and then does nothing; none allocates. */

#include "ebur128.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Zeroes the running and previous-call sample and true peaks of every channel. */
void velmora_ebur128_reset_peaks (ebur128_state* st);

/** Clears the K-weighting filter memory and restarts the audio ring and gating-block assembly;
    accumulated histograms and peaks stay. */
void velmora_ebur128_reset_filters (ebur128_state* st);

/** A filter reset, a peak reset and both histograms cleared. */
void velmora_ebur128_reset_full (ebur128_state* st);

/** Non-zero when any bin of the short-term histogram is non-zero; zero for a null state. */
int velmora_ebur128_has_short_term_entries (const ebur128_state* st);

/** Momentary and short-term loudness exactly as ebur128_loudness_momentary and _shortterm
    give them, summed in one pass over the filtered audio; the meter reads both every 100 ms. */
int velmora_ebur128_loudness_momentary (const ebur128_state* st, double* out);
int velmora_ebur128_loudness_shortterm (const ebur128_state* st, double* out);

/** Number of 100 ms slots in the filtered audio ring, and the ring's write position in frames. */
size_t velmora_ebur128_slot_count (const ebur128_state* st);
size_t velmora_ebur128_ring_position (const ebur128_state* st);

/** Keeps per-slot energy sums of the ring (slot_count entries) up to date after frames were
    added starting at ring position from; a slot restarts when writing reaches its first frame. */
void velmora_ebur128_accumulate_slots (const ebur128_state* st, size_t from, size_t frames, double* slot_sums);

/** Loudness of the last slots x 100 ms from the slot sums when the ring position is on a slot
    boundary (the summing otherwise falls back to the ring itself); same result as the library's. */
int velmora_ebur128_loudness_from_slots (const ebur128_state* st, const double* slot_sums, size_t slots, double* out);

#ifdef __cplusplus
}
#endif
