#pragma once

#include "chronotone/model/Analysis.h"

#include "frame/dsp/Fft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Chronotone
{

/** One pitch the search offers for a frame. */
struct PitchCandidate
{
    float pitch = 0.0f;     // MIDI note number
    float clarity = 0.0f;   // 0..1
    float cost = 0.0f;      // lower is better
};

/** What the analysis keeps of one frame while it runs (the marker detection reads it too). */
struct FrameFeatures
{
    static constexpr int maxCandidates = 6;

    std::array<PitchCandidate, maxCandidates> candidates {};
    int candidateCount = 0;
    float onsetFlux = 0.0f;
    float rms = 0.0f;
    float maxClarity = 0.0f;   // over the kept candidates
    float tonality = 0.0f;
};

/** The YIN pitch search of one FFT order o: a window of N = 2^(o-1) samples, autocorrelation
    through a real FFT of M = 2^o points, the cumulative-mean normalised difference, and one
    candidate per dip up to 0.45 between the lag limits. Reusable; allocates only when made. */
class YinPitchSearch
{
public:
    explicit YinPitchSearch (int order);

    /** Appends the candidates of the window centred on x[centre] (zeros outside the signal) found
        between fmin and fmax, and sets tonality: the share of the 8 strongest bins in the power
        spectrum. Silence adds nothing and leaves tonality alone. */
    void search (const std::vector<float>& x, int64_t centre, double rate, double fmin, double fmax,
                 std::vector<PitchCandidate>& candidates, float& tonality);

    int windowLength() const noexcept { return n; }

private:
    int n, m;
    Frame::Fft fft;
    std::vector<float> work;          // 2M: real and imaginary halves
    std::vector<float> difference;    // normalised difference, N
    std::vector<double> energy;       // running energies, N + 1
};

/** The analysis of a whole source: the louder channel (the first on a tie), low-passed and
    decimated to about 16 kHz, on a 5 ms frame grid; per frame level, onset flux and YIN pitch
    candidates (a longer second search for low or doubtful pitches), the polyphony verdict, the
    cheapest pitch path, then timing markers and notes. Refused input gives an empty analysis;
    a raised cancel flag gives one marked cancelled. */
Analysis analyseOriginal (const juce::AudioBuffer<float>& samples, double rate, double startTime, const std::atomic<bool>* cancel);

/** Appends the timing markers of the analysed channel: level onsets of its 1 ms energy envelope,
    pitch changes where the onset flux peaks, and a start marker for audio that starts loud. */
void detectTimingMarkers (Analysis& analysis, const std::vector<FrameFeatures>& features, const float* channel,
                          int64_t length, double rate, const std::atomic<bool>* cancel);

/** Splits the pitch track into notes (runs of voiced frames with a stable smoothed pitch) and
    appends them through makeAnalysedNote. A note splits where its smoothed pitch stays more than
    0.65 semitone from the note's running centre, so a vibrato of +-0.5 semitone never splits it. */
void segmentNotes (Analysis& analysis, const std::atomic<bool>* cancel);

/** Appends the note of frames [firstFrame, endFrame) when it holds at least 5 voiced frames over
    at least 25 ms; its start moves to a marker less than 0.11 s away. */
void makeAnalysedNote (Analysis& analysis, int64_t firstFrame, int64_t endFrame);

/** The element at index count / 2 after ordering (the upper middle one); 0 for none. */
float medianOf (std::vector<float> values);

/** A source sample as the analysis reads it: 0 when not finite, clamped to -32..32. */
inline float sanitisedSample (float x) noexcept
{
    if (! (x == x) || x - x != 0.0f)
        return 0.0f;

    return x < -32.0f ? -32.0f : (x > 32.0f ? 32.0f : x);
}

} // namespace Chronotone
