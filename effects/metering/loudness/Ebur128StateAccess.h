#pragma once

/* Operations on a libebur128 state that its public interface does not offer. Each accepts a
   null state and then does nothing; none allocates. */

#include "ebur128.h"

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

#ifdef __cplusplus
}
#endif
