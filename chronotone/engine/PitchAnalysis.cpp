/*
 * Turns a recording into a grid of 5 ms pitch frames, timing markers and notes. analyseOriginal
 * picks one channel, filters and thins it, collects pitch candidates for each frame with
 * YinPitchSearch, then chooses among them by the cheapest path through the whole recording. The
 * stages share one Analysis and must run in order: the markers compare pitches the path has
 * written, and makeAnalysedNote moves note starts onto those markers. The cancel flag is polled
 * inside the longer loops; once it is seen, analysis.cancelled is set and the contents are
 * partial.
 */
#include "PitchAnalysis.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Chronotone
{

namespace
{
    constexpr double frameStep = 0.005;     // seconds
    constexpr int sampleCancelInterval = 4096;
    constexpr int frameCancelInterval = 128;
    // Tied to the order 9 given to fluxFft below, as 2^9 = 512; change both together.
    constexpr int fluxSize = 512;
    constexpr int fluxBins = fluxSize / 2;

    // A null flag means the work can't be cancelled.
    bool isSet (const std::atomic<bool>* flag) noexcept { return flag != nullptr && flag->load(); }

    double roundHalfAway (double x) noexcept { return std::round (x); }

    // A fractional MIDI note number: 440 Hz gives 69 and 880 Hz gives 81. The frequency must be
    // above zero.
    float midiOf (double frequency) noexcept { return (float) (69.0 + 12.0 * std::log2 (frequency / 440.0)); }

    constexpr double splitDistance = 0.65;   // semitones from a note's reference that can split it
    // Six frames are 30 ms on the 5 ms grid.
    constexpr int64_t settlingFrames = 6;    // a note's first frames never split it
    constexpr int64_t centreFrames = 50;     // frames the running centre averages before it only follows

    /** A note's reference pitch: the mean of the smoothed pitches it has taken in, which after
        centreFrames of them follows each new one by 1/centreFrames. A mean rather than the first
        frame, so that a vibrato that starts at a crest keeps its reference near its middle. */
    struct RunningCentre
    {
        double value = 0.0;
        int64_t count = 0;

        void restart (double pitch) noexcept
        {
            value = pitch;
            count = 1;
        }

        // A running mean without a stored sum: after restart (60), adding 61 gives 60 + 1/2 =
        // 60.5, and adding 62 then gives 60.5 + 1.5/3 = 61. The cap on count keeps the weight of a
        // new pitch from falling below 1/50.
        void add (double pitch) noexcept
        {
            count = std::min (count + 1, centreFrames);
            value += (pitch - value) / (double) count;
        }
    };
}

//==============================================================================
YinPitchSearch::YinPitchSearch (int order)
    : n (1 << (order - 1)),
      m (1 << order),
      fft (order),
      work ((size_t) (2 * m)),
      difference ((size_t) n),
      energy ((size_t) n + 1)
{
}

// Finds pitch candidates in the n samples around centre with the YIN difference function, computed
// through an FFT. Candidates are appended in order of rising lag and the list isn't cleared, so
// two searches can fill the same one.
void YinPitchSearch::search (const std::vector<float>& x, int64_t centre, double rate, double fmin, double fmax,
                             std::vector<PitchCandidate>& candidates, float& tonality)
{
    // One buffer of 2m floats holds both halves of the complex signal.
    float* re = work.data();
    float* im = re + m;
    const auto from = centre - n / 2;
    const auto size = (int64_t) x.size();
    auto mean = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto index = from + i;
        // Positions before the start or past the end of the signal read as silence, so a centre
        // near either edge is allowed.
        re[i] = index >= 0 && index < size ? x[(size_t) index] : 0.0f;
        mean += re[i];
    }

    mean /= n;
    // Running energies: energy[b] - energy[a] is the energy of samples a to b - 1, which gives the
    // energy of either end of the window without another loop.
    energy[0] = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto y = (double) re[i] - mean;
        re[i] = (float) y;
        energy[(size_t) i + 1] = energy[(size_t) i] + y * y;
    }

    // A practically silent window adds no candidates and leaves tonality at the value the caller
    // gave it.
    if (energy[(size_t) n] < 1.0e-12)
        return;

    // Padding n samples with n zeros keeps the circular correlation of the FFT from wrapping the
    // window's end onto its start.
    std::fill (re + n, re + m, 0.0f);
    std::fill (im, im + m, 0.0f);
    fft.forward (re, im);

    // Tonality: the share of the 8 strongest bins of 1..M/2 in the power spectrum.
    std::array<double, 8> strongest {};
    auto total = 0.0;
    const auto half = m / 2;

    for (int k = 1; k <= half; ++k)
    {
        const auto p = (double) re[k] * re[k] + (double) im[k] * im[k];
        total += p;

        // strongest stays sorted from high to low, so a bin has to beat the last entry to get in;
        // weaker entries then shift down and the last one falls out.
        if (p > strongest[7])
        {
            auto j = 7;

            for (; j > 0 && strongest[(size_t) j - 1] < p; --j)
                strongest[(size_t) j] = strongest[(size_t) j - 1];

            strongest[(size_t) j] = p;
        }
    }

    auto strongestSum = 0.0;

    for (const auto p : strongest)
        strongestSum += p;

    // Near 1 when a few partials hold the power, lower when it is spread as in noise. The floor
    // avoids a division by zero.
    tonality = (float) (strongestSum / std::max (total, 1.0e-20));

    // The power spectrum is real and even; its inverse is the autocorrelation r(tau).
    re[0] = re[0] * re[0];
    im[0] = 0.0f;

    for (int k = 1; k <= half; ++k)
    {
        const auto p = re[k] * re[k] + im[k] * im[k];
        re[k] = p;
        im[k] = 0.0f;

        // Bin m - k mirrors bin k. Bin m/2 is its own mirror and has already been written.
        if (k < half)
        {
            re[m - k] = p;
            im[m - k] = 0.0f;
        }
    }

    fft.inverse (re, im);

    // The shortest and longest periods to try. At 16000 Hz with 45 to 1800 Hz this gives lags 8 to
    // 356. The lower limit of 2 and the upper limit of n/2 - 2 keep the reads at tau - 1 and tau +
    // 1 inside the computed part of nd.
    const auto tauMin = std::max (2, (int) std::floor (rate / fmax));
    const auto tauMax = std::min ((int) std::ceil (rate / fmin), n / 2 - 2);

    if (tauMin >= tauMax)
        return;

    auto& nd = difference;
    nd[0] = 1.0f;
    auto runningSum = 0.0;
    const auto total0 = energy[(size_t) n];

    for (int tau = 1; tau <= tauMax + 1; ++tau)
    {
        // The squared difference between the window and itself shifted by tau: the energy of the
        // first n - tau samples plus that of the last n - tau, less twice their correlation. Only
        // n - tau pairs overlap, so n / (n - tau) puts long lags on the same scale as short ones.
        // Rounding can take the sum slightly below zero, hence the max.
        const auto d = std::max (0.0, energy[(size_t) (n - tau)] + total0 - energy[(size_t) tau] - 2.0 * (double) re[tau])
                     * n / (double) (n - tau);
        runningSum += d;
        // Divides d by its mean over lags 1 to tau. Values start near 1 and drop towards 0 at a
        // period, whatever the signal's level.
        nd[(size_t) tau] = (float) (tau * d / std::max (runningSum, 1.0e-20));
    }

    // Falling or flat on the left but strictly rising on the right, so a flat bottom counts once,
    // at its last lag.
    const auto isDip = [&nd] (int tau) { return nd[(size_t) tau] <= nd[(size_t) tau - 1] && nd[(size_t) tau] < nd[(size_t) tau + 1]; };
    // The shortest lag with a deep dip anchors the octave penalty below. Without one, the anchor
    // is tauMin.
    auto firstDip = tauMin;

    for (int tau = tauMin; tau <= tauMax; ++tau)
    {
        if (nd[(size_t) tau] < 0.18f && isDip (tau))
        {
            firstDip = tau;
            break;
        }
    }

    for (int tau = tauMin; tau <= tauMax; ++tau)
    {
        // A looser limit than for the first dip: weaker periods are kept as alternatives, and the
        // path search over the frames decides between them.
        if (! (nd[(size_t) tau] <= 0.45f && isDip (tau)))
            continue;

        const auto before = (double) nd[(size_t) tau - 1], here = (double) nd[(size_t) tau], after = (double) nd[(size_t) tau + 1];
        const auto denominator = before - 2.0 * here + after;
        // The vertex of a parabola through the three points refines the lag. With 0.3, 0.1 and 0.2
        // the shift is 0.5 * 0.1 / 0.3 = 0.167, so lag 100 becomes 100.167. A nearly straight line
        // has no usable vertex and gets no shift.
        const auto shift = std::abs (denominator) <= 1.0e-12 ? 0.0 : std::clamp (0.5 * (before - after) / denominator, -0.5, 0.5);
        const auto frequency = rate / (tau + shift);

        // The lag limits were rounded outwards, so a lag can lie outside the range: lag 8 at 16000
        // Hz is 2000 Hz, above a limit of 1800.
        if (! (frequency >= fmin && frequency <= fmax))
            continue;

        PitchCandidate candidate;
        candidate.pitch = midiOf (frequency);
        candidate.clarity = (float) std::clamp (1.0 - here, 0.0, 1.0);
        // Depth dominates, and each octave below the first deep dip adds 0.22. This favours the
        // true period over its multiples, which dip about as deeply: with 0.05 at both lags the
        // costs are 0.80 and 1.02. Lags shorter than the first dip get no bonus.
        candidate.cost = (float) (0.22 * std::max (0.0, std::log2 ((double) tau / firstDip)) + 16.0 * here);
        candidates.push_back (candidate);
    }
}

//==============================================================================
Analysis analyseOriginal (const juce::AudioBuffer<float>& samples, double rate, double startTime, const std::atomic<bool>* cancel)
{
    Analysis analysis;
    // Set before the input checks, so rejected audio still reports its rate; a rate that isn't
    // finite is stored as 0.
    analysis.sampleRate = std::isfinite (rate) ? rate : 0.0;

    if (isSet (cancel))
    {
        analysis.cancelled = true;
        return analysis;
    }

    const auto channels = samples.getNumChannels();
    const auto length = (int64_t) samples.getNumSamples();

    // Unsupported input isn't marked as cancelled: the caller gets an analysis without frames,
    // markers or notes.
    if (! (std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0) || ! std::isfinite (startTime) || length < 1
        || (channels != 1 && channels != 2))
        return analysis;

    analysis.startTime = startTime;

    // Flags the analysis and returns a copy, including whatever earlier steps filled in, so
    // callers have to check cancelled before using the contents.
    const auto cancelled = [&analysis]
    {
        analysis.cancelled = true;
        return analysis;
    };

    // 1. The louder channel; the first on a tie.
    int chosen = 0;

    if (channels == 2)
    {
        double energies[2] { 0.0, 0.0 };

        for (int c = 0; c < 2; ++c)
        {
            const auto* data = samples.getReadPointer (c);

            for (int64_t i = 0; i < length; ++i)
            {
                if (i % sampleCancelInterval == 0 && isSet (cancel))
                    return cancelled();

                const auto x = (double) sanitisedSample (data[i]);
                energies[c] += x * x;
            }
        }

        chosen = energies[1] > energies[0] ? 1 : 0;
    }

    const auto* channel = samples.getReadPointer (chosen);

    // 2. Four one-pole low-passes, then every g-th sample.
    const auto factor = std::max<int64_t> (1, (int64_t) std::ceil (rate / 16000.0));
    // At 48000 Hz the factor is 3, the reduced rate 16000 and the cutoff 3000 Hz. At 44100 Hz it
    // is also 3, which gives 14700 and 2940 Hz.
    const auto decimatedRate = rate / (double) factor;
    const auto cutoff = std::min (0.2 * decimatedRate, 3000.0);
    const auto a = 1.0 - std::exp (-Frame::twoPi * cutoff / rate);
    // Rounded up, since sample 0 is always kept: 7 samples at factor 3 keep samples 0, 3 and 6.
    std::vector<float> decimated ((size_t) ((length + factor - 1) / factor));
    double stages[4] { 0.0, 0.0, 0.0, 0.0 };

    for (int64_t i = 0; i < length; ++i)
    {
        if (i % sampleCancelInterval == 0 && isSet (cancel))
            return cancelled();

        auto y = (double) sanitisedSample (channel[i]);

        // Each stage feeds the next. The filter has to run on every input sample, even those that
        // aren't kept, because it removes what would alias at the lower rate.
        for (auto& s : stages)
        {
            s += (y - s) * a;
            y = s;
        }

        if (i % factor == 0)
            decimated[(size_t) (i / factor)] = (float) y;
    }

    // 3. The frame grid.
    const auto frameCount = (int64_t) std::ceil ((double) length / rate / frameStep);
    // 2.5 ms to each side, so the level windows of neighbouring frames just about meet: 120
    // samples at 48000 Hz.
    const auto halfWindow = std::max<int64_t> (1, (int64_t) (rate * 0.0025));
    analysis.frames.resize ((size_t) frameCount);
    std::vector<FrameFeatures> features ((size_t) frameCount);

    // 4. Per-frame features.
    Frame::Fft fluxFft (9);
    // previousMagnitude holds the log levels of the frame before, not raw magnitudes. It starts at
    // zero, so the first frame's flux is its full level.
    std::vector<float> fluxRe (fluxSize), fluxIm (fluxSize), previousMagnitude (fluxBins + 1, 0.0f), window (fluxSize);

    for (int i = 0; i < fluxSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (Frame::twoPi * i / fluxSize));

    // Windows of 1024 and 2048 reduced samples, 64 and 128 ms at 16000 Hz. The short one follows
    // fast changes; the long one holds enough periods of low notes.
    YinPitchSearch shortSearch (11), longSearch (12);
    std::vector<PitchCandidate> found;
    found.reserve (64);
    int64_t sounding = 0, ambiguous = 0;

    for (int64_t k = 0; k < frameCount; ++k)
    {
        if (isSet (cancel))
            return cancelled();

        // The grid point is rounded to a reduced sample e, then mapped back to the original sample
        // c. The frame's time is taken from e, so it names the place really measured: at 11025 Hz
        // frame 1 falls at 55.125 samples, e is 55 and the time 4.989 ms rather than 5.
        const auto e = (int64_t) roundHalfAway ((double) k * frameStep * decimatedRate);
        const auto c = (int64_t) roundHalfAway ((double) e * rate / decimatedRate);
        auto& frame = analysis.frames[(size_t) k];
        auto& feature = features[(size_t) k];
        frame.time = (double) e / decimatedRate + startTime;

        // Frames at either end average only the samples that exist, and the divisor below follows
        // the clipped width.
        const auto from = std::max<int64_t> (0, c - halfWindow);
        const auto to = std::min<int64_t> (length - 1, c + halfWindow);
        auto sum = 0.0;

        for (auto i = from; i <= to; ++i)
        {
            const auto x = (double) sanitisedSample (channel[i]);
            sum += x * x;
        }

        const auto rms = (float) std::sqrt (sum / (double) std::max<int64_t> (to - from + 1, 1));
        frame.rms = feature.rms = rms;

        // Onset flux of a Hann-windowed 512-sample spectrum.
        const auto decimatedSize = (int64_t) decimated.size();

        for (int i = 0; i < fluxSize; ++i)
        {
            const auto index = e - 255 + i;
            fluxRe[(size_t) i] = index >= 0 && index < decimatedSize ? decimated[(size_t) index] * window[(size_t) i] : 0.0f;
            fluxIm[(size_t) i] = 0.0f;
        }

        fluxFft.forward (fluxRe.data(), fluxIm.data());
        auto flux = 0.0;

        for (int bin = 1; bin <= fluxBins; ++bin)
        {
            const auto magnitude = std::sqrt ((double) fluxRe[(size_t) bin] * fluxRe[(size_t) bin] + (double) fluxIm[(size_t) bin] * fluxIm[(size_t) bin]);
            const auto level = (float) std::log (1.0 + 4.0 * magnitude);
            // Only bins that grow louder count, so a decaying note adds no flux. The logarithm
            // keeps loud bins from drowning out the rest.
            flux += std::max (0.0f, level - previousMagnitude[(size_t) bin]);
            previousMagnitude[(size_t) bin] = level;
        }

        feature.onsetFlux = (float) (flux / fluxBins);

        // Quiet frames leave here without candidates, so the path can only pass through them
        // unvoiced. The flux is computed first because the next frame compares itself with this
        // one's levels.
        if (rms < 1.0e-4f)
            continue;

        ++sounding;
        found.clear();
        auto tonality = 0.0f;
        shortSearch.search (decimated, e, decimatedRate, 45.0, 1800.0, found, tonality);
        feature.tonality = tonality;

        auto doubtful = found.empty();

        if (! doubtful)
        {
            auto best = found.front();
            auto clearest = 0.0f;

            for (const auto& candidate : found)
            {
                if (candidate.cost < best.cost)
                    best = candidate;

                clearest = std::max (clearest, candidate.clarity);
            }

            // MIDI 43 is about 98 Hz. Below it, or when no candidate is clear, the short window
            // holds too few clean periods to be relied on.
            doubtful = best.pitch < 43.0f || clearest < 0.8f;
        }

        if (doubtful)
        {
            auto unused = 0.0f;
            // Adds to the short search's candidates rather than replacing them. Tonality stays
            // that of the short window.
            longSearch.search (decimated, e, decimatedRate, 20.0, 180.0, found, unused);
        }

        // Stable, so at equal cost a candidate of the short window stays ahead of one from the
        // long window.
        std::stable_sort (found.begin(), found.end(), [] (const PitchCandidate& x, const PitchCandidate& y) { return x.cost < y.cost; });

        for (const auto& candidate : found)
        {
            if (feature.candidateCount == FrameFeatures::maxCandidates)
                break;

            const auto* kept = feature.candidates.data();
            // Both searches can report the same pitch. Anything within 0.15 semitones of a kept
            // candidate is dropped, and the sort has made the kept one the cheaper.
            const auto close = std::any_of (kept, kept + feature.candidateCount, [&candidate] (const PitchCandidate& k)
                                            { return std::abs (k.pitch - candidate.pitch) < 0.15f; });

            if (! close)
            {
                feature.candidates[(size_t) feature.candidateCount++] = candidate;
                feature.maxClarity = std::max (feature.maxClarity, candidate.clarity);
            }
        }

        // A spectrum with strong peaks but no clear single period suggests several notes at once.
        // More than 20 such frames, making up more than a quarter of the sounding ones, mark the
        // recording as polyphonic: with 200 sounding frames it takes 51.
        if (feature.maxClarity < 0.8f && feature.tonality > 0.55f)
            ++ambiguous;
    }

    // 5. Polyphony.
    analysis.polyphonic = sounding > 20 && ambiguous > 20 && ambiguous > sounding / 4;

    // 6. The cheapest pitch path: state 0 unvoiced, state s > 0 the frame's candidate s - 1.
    constexpr int maxStates = FrameFeatures::maxCandidates + 1;
    // choices[k][t] is the state at frame k - 1 on the cheapest path that reaches state t at frame
    // k; the walk back at the end reads it.
    std::vector<std::array<int8_t, maxStates>> choices ((size_t) frameCount);
    std::array<double, maxStates> cost {}, next {};
    int previousStates = 1;   // a single unvoiced state of cost 0 before the first frame
    // Null for the first frame. That is fine because transition reads it only when s > 0, and the
    // sole state before the first frame is 0.
    const FrameFeatures* previous = nullptr;

    const auto transition = [] (const FrameFeatures* from, int s, const FrameFeatures& to, int t)
    {
        const auto fromVoiced = s > 0, toVoiced = t > 0;

        // 0.14 per semitone, so an octave jump costs 1.68, and the cap of 3.0 is reached at about
        // 21 semitones. Going into or out of voicing costs 0.35.
        if (fromVoiced && toVoiced)
            return std::min (0.14 * std::abs ((double) from->candidates[(size_t) s - 1].pitch - (double) to.candidates[(size_t) t - 1].pitch), 3.0);

        return fromVoiced == toVoiced ? 0.0 : 0.35;
    };

    for (int64_t k = 0; k < frameCount; ++k)
    {
        if (k % frameCancelInterval == 0 && isSet (cancel))
            return cancelled();

        const auto& feature = features[(size_t) k];
        const auto states = feature.candidateCount + 1;
        auto lowest = std::numeric_limits<double>::infinity();

        for (int t = 0; t < states; ++t)
        {
            // Staying unvoiced is free when nothing is clear and dear when something is. A dip of
            // 0.05 has clarity 0.95 and costs about 0.8 against 4.0 for unvoiced, so it wins; a
            // dip of 0.3 costs 4.8 against 0.
            const auto own = t == 0 ? (feature.maxClarity > 0.9f ? 4.0 : (feature.maxClarity > 0.8f ? 1.8 : 0.0))
                                    : (double) feature.candidates[(size_t) t - 1].cost;
            auto best = std::numeric_limits<double>::infinity();
            int bestState = 0;

            for (int s = 0; s < previousStates; ++s)
            {
                const auto sum = cost[(size_t) s] + transition (previous, s, feature, t);

                // Strictly less, so a tie goes to the lower state: unvoiced first, then the
                // candidate with the lower cost.
                if (sum < best)
                {
                    best = sum;
                    bestState = s;
                }
            }

            next[(size_t) t] = best + own;
            choices[(size_t) k][(size_t) t] = (int8_t) bestState;
            lowest = std::min (lowest, next[(size_t) t]);
        }

        // Taking the lowest cost off every state leaves their differences, and so the choice,
        // unchanged, and stops the sums growing with the length of the recording.
        for (int t = 0; t < states; ++t)
            cost[(size_t) t] = next[(size_t) t] - lowest;

        previousStates = states;
        previous = &feature;
    }

    if (frameCount > 0)
    {
        int state = 0;

        for (int s = 1; s < previousStates; ++s)
            if (cost[(size_t) s] < cost[(size_t) state])
                state = s;

        // Walks from the cheapest final state back to the first frame, since only the last frame
        // shows which path won.
        for (auto k = frameCount - 1; k >= 0; --k)
        {
            auto& frame = analysis.frames[(size_t) k];

            if (state > 0)
            {
                const auto& candidate = features[(size_t) k].candidates[(size_t) state - 1];
                frame.pitch = candidate.pitch;
                frame.confidence = candidate.clarity;
                // The path may run through a weak candidate to stay continuous. Such a frame keeps
                // its pitch but doesn't count as voiced for markers and notes.
                frame.voiced = candidate.clarity >= 0.7f;
            }

            state = choices[(size_t) k][(size_t) state];
        }
    }

    // 7. Markers, then notes.
    detectTimingMarkers (analysis, features, channel, length, rate, cancel);

    if (analysis.cancelled)
        return analysis;

    segmentNotes (analysis, cancel);
    return analysis;
}

//==============================================================================
void detectTimingMarkers (Analysis& analysis, const std::vector<FrameFeatures>& features, const float* channel,
                          int64_t length, double rate, const std::atomic<bool>* cancel)
{
    // About 1 ms, in whole samples: 44 at 44100 Hz. Times are therefore worked out from
    // blockLength and the rate, not by counting blocks as milliseconds.
    const auto blockLength = std::max<int64_t> (1, (int64_t) std::round (rate * 0.001));
    const auto n = (length + blockLength - 1) / blockLength;

    if (n < 2)
        return;

    // 1. Block energies and their running sum.
    std::vector<double> runningEnergy ((size_t) n + 1, 0.0);

    for (int64_t b = 0; b < n; ++b)
    {
        if (b % frameCancelInterval == 0 && isSet (cancel))
        {
            analysis.cancelled = true;
            return;
        }

        const auto from = b * blockLength;
        const auto to = std::min (length, from + blockLength);
        auto sum = 0.0;

        for (auto i = from; i < to; ++i)
        {
            const auto x = (double) sanitisedSample (channel[i]);
            sum += x * x;
        }

        // The mean rather than the sum, so a short last block weighs like the others.
        runningEnergy[(size_t) b + 1] = runningEnergy[(size_t) b] + sum / (double) (to - from);
    }

    // 2. The envelope: the root of the mean energy over seven blocks.
    std::vector<double> env ((size_t) n);
    auto peak = 0.0;

    for (int64_t i = 0; i < n; ++i)
    {
        const auto from = std::max<int64_t> (0, i - 3), to = std::min<int64_t> (n - 1, i + 3);
        const auto mean = (runningEnergy[(size_t) to + 1] - runningEnergy[(size_t) from]) / (double) (to - from + 1);
        env[(size_t) i] = std::sqrt (std::max (0.0, mean));
        peak = std::max (peak, env[(size_t) i]);
    }

    // 3, 4. Threshold and novelty.
    const auto threshold = std::max (0.01 * peak, 1.0e-4);
    // How far the envelope rises from four blocks before to four after. The four blocks at each
    // end have no such pair and stay at 0.
    std::vector<double> novelty ((size_t) n, 0.0);

    if (n > 8)
        for (int64_t i = 4; i <= n - 5; ++i)
            novelty[(size_t) i] = std::max (0.0, env[(size_t) (i + 4)] - env[(size_t) (i - 4)]);

    // Clips the range to the envelope, so callers may reach past either end as long as the range
    // still contains a valid block.
    const auto largest = [&env, n] (int64_t from, int64_t to)
    {
        from = std::max<int64_t> (0, from);
        to = std::min<int64_t> (n - 1, to);
        return *std::max_element (env.begin() + from, env.begin() + to + 1);
    };

    const auto smallest = [&env, n] (int64_t from, int64_t to)
    {
        from = std::max<int64_t> (0, from);
        to = std::min<int64_t> (n - 1, to);
        return *std::min_element (env.begin() + from, env.begin() + to + 1);
    };

    struct Candidate
    {
        double time;
        double strength;
    };

    std::vector<Candidate> found;
    const auto startTime = analysis.startTime;

    // 5. Level onsets.
    if (n > 8)
    {
        for (int64_t i = 4; i <= n - 5; ++i)
        {
            if (i % frameCancelInterval == 0 && isSet (cancel))
            {
                analysis.cancelled = true;
                return;
            }

            const auto rise = novelty[(size_t) i];

            // A local peak of the rise; on a plateau its first block is taken.
            if (! (rise >= threshold && rise > novelty[(size_t) i - 1] && rise >= novelty[(size_t) i + 1]))
                continue;

            const auto top = largest (i, i + 14);
            const auto floor = smallest (i - 25, i);

            // The level must be audible, at least 2.5 times the quietest of the 25 blocks before,
            // reached by a steep enough rise, and not tiny beside its surroundings. With floor
            // 0.01, top 0.1, rise 0.05 and 0.4 as the loudest nearby, the limits are 0.025, 0.018
            // and 0.048, and the onset passes.
            if (! (top >= threshold && top >= 2.5 * floor && rise >= 0.18 * top && top >= 0.12 * largest (i - 250, i + 250)))
                continue;

            const auto from = std::max<int64_t> (0, i - 20), to = std::min<int64_t> (n - 1, i + 20);

            // Only the steepest rise within 20 blocks on either side stands for the onset.
            if (std::any_of (novelty.begin() + from, novelty.begin() + to + 1, [rise] (double v) { return v > rise; }))
                continue;

            // The steepest point lies after the audible start, so the search goes back, at most 30
            // blocks, to where the envelope is down to 12 percent of the way from floor to top.
            // Floor 0.01 and top 0.1 give a level of 0.0208.
            const auto level = floor + 0.12 * (top - floor);
            auto o = i;

            while (o > 0 && i - o < 30 && env[(size_t) o] > level)
                --o;

            auto position = (double) o;

            // Places the crossing between two blocks: envelope values 0.015 and 0.0266 around
            // 0.0208 give o + 0.5. If the walk stopped while still above the level, the clamp
            // leaves the position at o.
            if (o + 1 < n && env[(size_t) o + 1] > env[(size_t) o])
                position += std::clamp ((level - env[(size_t) o]) / (env[(size_t) o + 1] - env[(size_t) o]), 0.0, 1.0);

            const auto time = (double) blockLength * position / rate + startTime;

            // Onsets less than 35 ms apart merge into one, which takes the time and strength of
            // the stronger.
            if (found.empty() || time - found.back().time >= 0.035)
                found.push_back ({ time, rise });
            else if (rise > found.back().strength)
                found.back() = { time, rise };
        }
    }

    // 6. Pitch changes where the onset flux peaks.
    const auto& frames = analysis.frames;
    const auto frameCount = (int64_t) frames.size();

    if (frameCount > 24)
    {
        // The bounds keep k - 12 and k + 12, the frames 60 ms to either side, within the grid.
        for (int64_t k = 12; k <= frameCount - 13; ++k)
        {
            if (k % frameCancelInterval == 0 && isSet (cancel))
            {
                analysis.cancelled = true;
                return;
            }

            const auto flux = features[(size_t) k].onsetFlux;

            if (! (flux >= 0.035f && flux > features[(size_t) k - 1].onsetFlux && flux >= features[(size_t) k + 1].onsetFlux))
                continue;

            const auto& before = frames[(size_t) k - 12];
            const auto& after = frames[(size_t) k + 12];

            // Catches a legato change of note that has no rise in level: both sides are voiced, at
            // least 0.65 semitones apart, and the frame isn't near silence.
            if (! (before.voiced && after.voiced && std::abs ((double) before.pitch - (double) after.pitch) >= 0.65
                   && (double) features[(size_t) k].rms >= 0.03 * peak))
                continue;

            const auto time = frames[(size_t) k].time;

            // A marker already within 80 ms is taken to cover the same change. The strength given
            // is the lowest a level onset can have, so these rank as weak.
            if (std::none_of (found.begin(), found.end(), [time] (const Candidate& m) { return std::abs (m.time - time) < 0.08; }))
                found.push_back ({ time, threshold });
        }
    }

    // 7. Audio that starts loud.
    if (env[0] > threshold && env[0] > 0.05 * peak)
        found.push_back ({ startTime, env[0] });

    // 8, 9. In time order; a marker gives way to a much stronger one just after it.
    std::stable_sort (found.begin(), found.end(), [] (const Candidate& x, const Candidate& y) { return x.time < y.time; });
    // Starting at the threshold, which is at least 1.0e-4, keeps the division of the strengths
    // below from dividing by zero.
    auto strongest = threshold;

    for (const auto& m : found)
        strongest = std::max (strongest, m.strength);

    for (size_t i = 0; i < found.size(); ++i)
    {
        auto overtaken = false;

        // Looks ahead 70 ms for a marker more than twice as strong: one of 0.02 at 1.00 s gives
        // way to one of 0.05 at 1.05 s.
        for (auto j = i + 1; j < found.size() && found[j].time - found[i].time < 0.07; ++j)
            if (found[j].strength > 2.0 * found[i].strength)
                overtaken = true;

        if (overtaken)
            continue;

        // Markers that remain are kept at least 35 ms apart; here the earlier one wins. Strengths
        // are scaled so that the strongest candidate would be 1.
        if (analysis.markers.empty() || found[i].time >= analysis.markers.back().time + 0.035)
            analysis.markers.push_back ({ found[i].time, (float) std::clamp (found[i].strength / strongest, 0.0, 1.0) });
    }
}

//==============================================================================
float medianOf (std::vector<float> values)
{
    // Works on its own copy, as nth_element reorders the values. An even count gives the upper of
    // the two middle values, so 60 and 61 give 61; no values give 0.
    if (values.empty())
        return 0.0f;

    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Cuts the frames into runs and hands each to makeAnalysedNote, in time order. The markers must
// already be in the analysis.
void segmentNotes (Analysis& analysis, const std::atomic<bool>* cancel)
{
    const auto& frames = analysis.frames;
    const auto count = (int64_t) frames.size();

    if (count == 0)
        return;

    // 1. The median pitch of the voiced frames among five.
    std::vector<float> smoothed ((size_t) count, 0.0f);
    std::vector<float> nearby;
    nearby.reserve (5);

    for (int64_t i = 0; i < count; ++i)
    {
        if (i % frameCancelInterval == 0 && isSet (cancel))
        {
            analysis.cancelled = true;
            return;
        }

        nearby.clear();

        for (auto j = std::max<int64_t> (0, i - 2); j <= std::min<int64_t> (count - 1, i + 2); ++j)
            if (frames[(size_t) j].voiced)
                nearby.push_back (frames[(size_t) j].pitch);

        // An unvoiced frame without voiced neighbours gets 0, which is no pitch. The code below
        // therefore reads smoothed values only at voiced frames.
        smoothed[(size_t) i] = medianOf (nearby);
    }

    const auto sm = [&smoothed] (int64_t i) { return (double) smoothed[(size_t) i]; };

    // 2. Runs of voiced frames; two unvoiced frames are bridged, a lasting move away from the
    //    note's running centre splits.
    int64_t j = 0;

    while (j < count)
    {
        while (j < count && ! frames[(size_t) j].voiced)
            ++j;

        if (j >= count)
            break;

        // last is the latest voiced frame, so trailing unvoiced frames don't lengthen the note.
        auto start = j, last = j;
        RunningCentre reference;
        reference.restart (sm (j));
        auto closed = false;

        for (++j; j < count; ++j)
        {
            if (j % frameCancelInterval == 0 && isSet (cancel))
            {
                analysis.cancelled = true;
                return;
            }

            if (! frames[(size_t) j].voiced)
            {
                // The third unvoiced frame in a row ends the run: with last at 10, frames 11 and
                // 12 are bridged and 13 closes it. The outer loop goes on from there.
                if (j - last > 2)
                {
                    makeAnalysedNote (analysis, start, last + 1);
                    closed = true;
                    break;
                }

                continue;
            }

            last = j;
            const auto away = std::abs (sm (j) - reference.value) > splitDistance;

            if (! away || j < start + settlingFrames)
            {
                // A settling note's frame far from its centre (an octave slip at the onset) starts the
                // centre again: the note is the pitch it settles on.
                if (away)
                    reference.restart (sm (j));
                else
                    reference.add (sm (j));

                continue;
            }

            // Counts this frame and up to five after it; at least four must be away from the
            // centre to split. A shorter excursion stays in the note but isn't added to the
            // centre, so it can't drag the reference along.
            int lasting = 0;

            for (auto t = j; t <= std::min<int64_t> (count - 1, j + 5); ++t)
                if (frames[(size_t) t].voiced && std::abs (sm (t) - reference.value) > splitDistance)
                    ++lasting;

            if (lasting > 3)
            {
                // The end is exclusive, so frame j belongs to the new note alone.
                makeAnalysedNote (analysis, start, j);
                start = j;
                reference.restart (sm (j));
            }
        }

        if (! closed)
        {
            // The frames ran out inside a run, so its note still has to be made.
            makeAnalysedNote (analysis, start, last + 1);
            break;
        }
    }
}

// Makes a note of frames firstFrame up to but not including endFrame, or none if the run is too
// short or its marker lies beyond it. Calls must come in time order, because each note is fitted
// against the one before.
void makeAnalysedNote (Analysis& analysis, int64_t firstFrame, int64_t endFrame)
{
    const auto& frames = analysis.frames;
    firstFrame = std::max<int64_t> (0, firstFrame);
    endFrame = std::min<int64_t> ((int64_t) frames.size(), endFrame);

    if (firstFrame >= endFrame)
        return;

    std::vector<float> pitches;
    auto confidenceSum = 0.0;

    for (auto k = firstFrame; k < endFrame; ++k)
    {
        if (frames[(size_t) k].voiced)
        {
            pitches.push_back (frames[(size_t) k].pitch);
            confidenceSum += frames[(size_t) k].confidence;
        }
    }

    const auto firstTime = frames[(size_t) firstFrame].time;
    const auto lastTime = frames[(size_t) endFrame - 1].time;

    // Both tests matter: five frames in a row span only 20 ms and are too short, while a longer
    // run with gaps can still hold too few voiced frames.
    if (pitches.size() < 5 || lastTime - firstTime < 0.025)
        return;

    AnalysedNote note;
    // Frame times are centres, so half a frame is added at each end.
    auto start = firstTime - 0.0025;
    auto end = lastTime + 0.0025;
    note.centre = medianOf (pitches);
    note.confidence = (float) (confidenceSum / (double) pitches.size());
    note.id = (int64_t) analysis.notes.size() + 1;

    const TimingMarker* nearest = nullptr;

    // The nearest marker within 110 ms on either side; the earlier one on a tie.
    for (const auto& marker : analysis.markers)
        if (std::abs (marker.time - start) < 0.11 && (nearest == nullptr || std::abs (marker.time - start) < std::abs (nearest->time - start)))
            nearest = &marker;

    // A marker after every frame of the run is the next note's onset, not this one's: a run that
    // would start after its own end is left out rather than made a 5 ms note over the next.
    if (nearest != nullptr && nearest->time >= end)
        return;

    if (nearest != nullptr)
        start = nearest->time;

    start = std::max (start, analysis.startTime);

    // A marker can pull the start back into the note before; moving it to that note's end keeps
    // notes from overlapping.
    if (! analysis.notes.empty() && start < analysis.notes.back().end)
        start = analysis.notes.back().end;

    // The start may have moved up to or past the end by now, so a length of at least 5 ms is
    // restored.
    end = std::max (end, start + 0.005);
    note.start = start;
    note.end = end;

    const auto firstAtOrAfter = [&frames] (double t)
    {
        // The binary search relies on frame times rising, as the grid makes them.
        return (int64_t) (std::lower_bound (frames.begin(), frames.end(), t, [] (const PitchFrame& f, double time) { return f.time < time; })
                          - frames.begin());
    };

    // Taken from the final times, so the range may differ from the arguments: a run from 0.100 s
    // whose marker is at 0.092 s starts at the frame at 0.095 s. endFrame is exclusive.
    note.firstFrame = firstAtOrAfter (start);
    note.endFrame = firstAtOrAfter (end);
    analysis.notes.push_back (note);
}

} // namespace Chronotone
