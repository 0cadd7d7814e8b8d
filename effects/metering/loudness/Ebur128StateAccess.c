/* The library's own translation unit, compiled together with operations that need its private
   state layout. This file replaces ebur128.c in the build; the library source stays untouched. */

#include "ebur128.c"

#include "Ebur128StateAccess.h"

#include <string.h>

void velmora_ebur128_reset_peaks (ebur128_state* st) {
  unsigned int c;
  if (!st || !st->d) {
    return;
  }
  /* The true-peak interpolator keeps its delay lines: they hold the audio just played, and
     restarting them from zero would read the next samples as a step from silence, whose
     interpolation overshoots the real peak by up to several tenths of a dB. */
  for (c = 0; c < st->channels; ++c) {
    st->d->sample_peak[c] = 0.0;
    st->d->prev_sample_peak[c] = 0.0;
    st->d->true_peak[c] = 0.0;
    st->d->prev_true_peak[c] = 0.0;
  }
}

void velmora_ebur128_reset_filters (ebur128_state* st) {
  unsigned int c;
  if (!st || !st->d) {
    return;
  }
  for (c = 0; c < st->channels; ++c) {
    memset (st->d->v[c], 0, sizeof (filter_state));
  }
  st->d->audio_data_index = 0;
  st->d->needed_frames = st->d->samples_in_100ms * 4;
  st->d->short_term_frame_counter = 0;
}

void velmora_ebur128_reset_full (ebur128_state* st) {
  struct ebur128_dq_entry* entry;
  if (!st || !st->d) {
    return;
  }
  velmora_ebur128_reset_filters (st);
  velmora_ebur128_reset_peaks (st);
  if (st->d->block_energy_histogram) {
    memset (st->d->block_energy_histogram, 0, 1000 * sizeof (unsigned long));
  }
  if (st->d->short_term_block_energy_histogram) {
    memset (st->d->short_term_block_energy_histogram, 0, 1000 * sizeof (unsigned long));
  }
  /* Only states without the histogram mode keep block lists; the meter never creates one, and
     emptying them here frees memory, so it stays off the audio thread's path. */
  while (!STAILQ_EMPTY (&st->d->block_list)) {
    entry = STAILQ_FIRST (&st->d->block_list);
    STAILQ_REMOVE_HEAD (&st->d->block_list, entries);
    free (entry);
  }
  st->d->block_list_size = 0;
  while (!STAILQ_EMPTY (&st->d->short_term_block_list)) {
    entry = STAILQ_FIRST (&st->d->short_term_block_list);
    STAILQ_REMOVE_HEAD (&st->d->short_term_block_list, entries);
    free (entry);
  }
  st->d->st_block_list_size = 0;
}

int velmora_ebur128_has_short_term_entries (const ebur128_state* st) {
  size_t i;
  if (!st || !st->d || !st->d->short_term_block_energy_histogram) {
    return 0;
  }
  for (i = 0; i < 1000; ++i) {
    if (st->d->short_term_block_energy_histogram[i] != 0) {
      return 1;
    }
  }
  return 0;
}
