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
  /* Only the write position returns to 0 and the old samples stay in the ring, so a loudness read
     right after this still covers earlier audio until its window has refilled. BasicLoudnessMeter
     counts liveFrames to hold such readings back. */
  st->d->audio_data_index = 0;
  /* Both counters restart with the ring: the next gating block waits for four 100 ms steps, 19200
     frames at 48 kHz. Left as they were, a block could close early and take in audio from before
     the reset. */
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
    /* The entry is unlinked before it is freed, because removing the head reads the entry's next
       pointer. */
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

/* Mean weighted energy of the last frames of the filtered audio ring, as the library's gating
   block computes it, in one sequential pass over the interleaved ring instead of one per channel. */
static int velmora_energy_recent (const ebur128_state* st, size_t frames, double* out) {
  double weights[8];
  double sums[8] = { 0 };
  const double* data = st->d->audio_data;
  size_t ranges[2][2];
  size_t index_frames = st->d->audio_data_index / st->channels;
  size_t r, i, c, channels = st->channels;
  double total = 0.0;

  /* Zero frames would divide by zero at the end, and a window longer than the ring could take the
     unsigned start of the wrapped range below zero. */
  if (frames == 0 || frames > st->d->audio_data_frames) {
    return EBUR128_ERROR_INVALID_MODE;
  }
  /* The weight and sum arrays hold 8 channels, so wider states go to the library's own
     calculation. */
  if (channels > 8) {
    return ebur128_calc_gating_block ((ebur128_state*) st, frames, out);
  }
  for (c = 0; c < channels; ++c) {
    int map = st->d->channel_map[c];
    /* Weights multiply energy, not amplitude, so the 2.0 for dual mono raises the loudness by
       about 3 dB. */
    weights[c] = map == EBUR128_UNUSED ? 0.0
               : (map == EBUR128_Mp110 || map == EBUR128_Mm110 || map == EBUR128_Mp060 ||
                  map == EBUR128_Mm060 || map == EBUR128_Mp090 || map == EBUR128_Mm090) ? 1.41
               : map == EBUR128_DUAL_MONO ? 2.0 : 1.0;
  }
  /* The window ends at the write position and may wrap. With a ring of 144000 frames, position
     4800 and a window of 19200, the ranges are 0 to 4800 and 129600 to 144000. */
  if (index_frames < frames) {
    ranges[0][0] = 0;
    ranges[0][1] = index_frames;
    ranges[1][0] = st->d->audio_data_frames - (frames - index_frames);
    ranges[1][1] = st->d->audio_data_frames;
  } else {
    ranges[0][0] = index_frames - frames;
    ranges[0][1] = index_frames;
    ranges[1][0] = ranges[1][1] = 0;
  }
  for (r = 0; r < 2; ++r) {
    if (channels == 2) {
      double left = 0.0, right = 0.0;
      for (i = ranges[r][0]; i < ranges[r][1]; ++i) {
        left += data[2 * i] * data[2 * i];
        right += data[2 * i + 1] * data[2 * i + 1];
      }
      sums[0] += left;
      sums[1] += right;
    } else {
      for (i = ranges[r][0]; i < ranges[r][1]; ++i) {
        for (c = 0; c < channels; ++c) {
          sums[c] += data[i * channels + c] * data[i * channels + c];
        }
      }
    }
  }
  for (c = 0; c < channels; ++c) {
    total += weights[c] * sums[c];
  }
  *out = total / (double) frames;
  return EBUR128_SUCCESS;
}

/* Converts the mean energy to loudness. Zero energy becomes negative infinity without going
   through the logarithm, and on an error out is left unwritten. */
static int velmora_loudness_recent (const ebur128_state* st, size_t frames, double* out) {
  double energy;
  int error;
  if (!st || !st->d) {
    return EBUR128_ERROR_INVALID_MODE;
  }
  error = velmora_energy_recent (st, frames, &energy);
  if (error) {
    return error;
  }
  *out = energy <= 0.0 ? -HUGE_VAL : ebur128_energy_to_loudness (energy);
  return EBUR128_SUCCESS;
}

int velmora_ebur128_loudness_momentary (const ebur128_state* st, double* out) {
  return velmora_loudness_recent (st, st ? st->d->samples_in_100ms * 4 : 0, out);
}

int velmora_ebur128_loudness_shortterm (const ebur128_state* st, double* out) {
  /* Thirty steps make the 3 s window; a shorter ring fails the range check with
     EBUR128_ERROR_INVALID_MODE. */
  return velmora_loudness_recent (st, st ? st->d->samples_in_100ms * 30 : 0, out);
}

size_t velmora_ebur128_slot_count (const ebur128_state* st) {
  if (!st || !st->d || st->d->samples_in_100ms == 0) {
    return 0;
  }
  return st->d->audio_data_frames / st->d->samples_in_100ms;
}

size_t velmora_ebur128_ring_position (const ebur128_state* st) {
  /* The library's index counts interleaved samples, so 9600 in stereo is frame 4800. */
  return st && st->d ? st->d->audio_data_index / st->channels : 0;
}

static double velmora_frame_energy (const ebur128_state* st, size_t frame, const double* weights) {
  const double* x = st->d->audio_data + frame * st->channels;
  double e = 0.0;
  size_t c;
  for (c = 0; c < st->channels; ++c) {
    e += weights[c] * x[c] * x[c];
  }
  return e;
}

/* Fills the same table as velmora_energy_recent. Change both together, or loudness from slot sums
   would differ from the ring fallback. */
static void velmora_channel_weights (const ebur128_state* st, double* weights) {
  size_t c;
  for (c = 0; c < st->channels && c < 8; ++c) {
    int map = st->d->channel_map[c];
    weights[c] = map == EBUR128_UNUSED ? 0.0
               : (map == EBUR128_Mp110 || map == EBUR128_Mm110 || map == EBUR128_Mp060 ||
                  map == EBUR128_Mm060 || map == EBUR128_Mp090 || map == EBUR128_Mm090) ? 1.41
               : map == EBUR128_DUAL_MONO ? 2.0 : 1.0;
  }
}

/* Reads frames already in the ring, so the caller takes the ring position before adding frames and
   passes it here afterwards as from. Calls must follow one another without gaps, since a slot
   entered midway continues from its stored sum. */
void velmora_ebur128_accumulate_slots (const ebur128_state* st, size_t from, size_t frames, double* slot_sums) {
  double weights[8];
  size_t ring, per_slot, i, p;
  if (!st || !st->d || st->channels > 8 || !slot_sums) {
    return;
  }
  velmora_channel_weights (st, weights);
  ring = st->d->audio_data_frames;
  per_slot = st->d->samples_in_100ms;
  if (frames >= ring) {
    /* The whole ring was rewritten: every slot from scratch. */
    size_t slots = ring / per_slot;
    for (i = 0; i < slots; ++i) {
      slot_sums[i] = 0.0;
    }
    for (p = 0; p < ring; ++p) {
      slot_sums[p / per_slot] += velmora_frame_energy (st, p, weights);
    }
    return;
  }
  /* Slot by slot over contiguous runs, so the inner loop has no division. */
  p = from % ring;
  i = 0;
  while (i < frames) {
    /* With 4800 frames per slot, position 4000 and 2000 new frames, the first run adds 800 frames
       to slot 0's stored sum and the second starts slot 1 from zero with 1200. */
    size_t slot = p / per_slot;
    size_t offset = p - slot * per_slot;
    size_t run = per_slot - offset;
    size_t end;
    double sum = offset == 0 ? 0.0 : slot_sums[slot];
    if (run > frames - i) {
      run = frames - i;
    }
    end = p + run;
    if (st->channels == 2) {
      const double* x = st->d->audio_data;
      double left = 0.0, right = 0.0;
      size_t q;
      for (q = p; q < end; ++q) {
        left += x[2 * q] * x[2 * q];
        right += x[2 * q + 1] * x[2 * q + 1];
      }
      sum += weights[0] * left + weights[1] * right;
    } else {
      size_t q;
      for (q = p; q < end; ++q) {
        sum += velmora_frame_energy (st, q, weights);
      }
    }
    slot_sums[slot] = sum;
    i += run;
    /* A run stops at its slot's end and the ring is a whole number of slots, so end can reach ring
       but not pass it. */
    p = end == ring ? 0 : end;
  }
}

int velmora_ebur128_loudness_from_slots (const ebur128_state* st, const double* slot_sums, size_t slots, double* out) {
  size_t per_slot, count, position, first, i;
  double energy = 0.0;
  if (!st || !st->d || !slot_sums) {
    return EBUR128_ERROR_INVALID_MODE;
  }
  per_slot = st->d->samples_in_100ms;
  count = velmora_ebur128_slot_count (st);
  position = velmora_ebur128_ring_position (st);
  /* This also covers a step length of 0: the slot count is then 0 and every request ends here,
     before the modulo and divisions below. */
  if (slots == 0 || slots > count) {
    return EBUR128_ERROR_INVALID_MODE;
  }
  /* Off a boundary the current slot is only partly summed and the window cuts through its oldest
     slot, so the ring is read directly. */
  if (position % per_slot != 0) {
    return velmora_loudness_recent (st, per_slot * slots, out);
  }
  /* Adding count first keeps the unsigned difference from wrapping. With 30 slots, the position at
     slot 2 and 4 slots wanted, first is 28 and the sums of 28, 29, 0 and 1 are added. */
  first = (position / per_slot + count - slots) % count;
  for (i = 0; i < slots; ++i) {
    energy += slot_sums[(first + i) % count];
  }
  energy /= (double) (per_slot * slots);
  *out = energy <= 0.0 ? -HUGE_VAL : ebur128_energy_to_loudness (energy);
  return EBUR128_SUCCESS;
}
