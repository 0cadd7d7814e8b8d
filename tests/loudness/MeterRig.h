/*
 * Bundles a prepared meter, its readings and the settings a test may change, and generates sines
 * for it. sine() fills the interleaved buffer chunk by chunk, and run() hands each chunk to the
 * meter with the settings as they stand, so a change made between two calls takes effect with the
 * next chunk.
 */
#pragma once

#include "frame/loudness/LoudnessMeterEbur128.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace LoudnessTest
{

// -20 gives 0.1 and -6 about 0.501; -1000 gives 1e-50, which is too small for a float and becomes
// 0.
inline float amplitudeOf (double dbfs) { return (float) std::pow (10.0, dbfs / 20.0); }

/** A prepared meter with its readings, fed generated sines in 256-frame chunks like the engine. */
struct MeterRig
{
    static constexpr int chunk = 256;

    std::unique_ptr<Loudness::LoudnessReadings> readings = std::make_unique<Loudness::LoudnessReadings>();
    Loudness::LoudnessMeter meter;
    Loudness::ControlsCopy controls;
    Loudness::TransportState transport;
    int mode = Loudness::manual;
    bool holdPeaks = true;
    bool pushHistory = false;
    double sampleRate;
    int channels;
    // Carried from one sine() call to the next, so that joined sines have no step that would raise
    // the peaks.
    double phase = 0.0;
    std::vector<float> buffer;

    explicit MeterRig (double rate = 48000.0, int numChannels = 2)
        : sampleRate (rate), channels (numChannels), buffer ((size_t) (chunk * numChannels))
    {
        meter.prepare (rate, numChannels, *readings);
    }

    /** Feeds frames of a sine (peak level in dBFS, all channels alike); onBlock runs after every chunk. */
    void sine (double dbfs, double seconds, double frequency = 1000.0, const std::function<void()>& onChunk = {})
    {
        const auto amplitude = amplitudeOf (dbfs);
        auto remaining = (long long) std::llround (seconds * sampleRate);

        while (remaining > 0)
        {
            // The last chunk may be short: 0.1 s is 4800 frames, 18 chunks of 256 and one of 192.
            const auto n = (int) std::min<long long> (chunk, remaining);

            for (int i = 0; i < n; ++i)
            {
                const auto v = amplitude * (float) std::sin (phase);
                phase += 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;

                for (int c = 0; c < channels; ++c)
                    buffer[(size_t) (i * channels + c)] = v;
            }

            run (n);
            remaining -= n;

            if (onChunk)
                onChunk();
        }

        // Whole turns are dropped so that the phase stays small and precise over many calls.
        phase = std::fmod (phase, 2.0 * juce::MathConstants<double>::pi);
    }

    void silence (double seconds) { sine (-1000.0, seconds); }

    /** Processes n frames already in the buffer, advancing the transport position if it plays. */
    void run (int n)
    {
        meter.process (buffer.data(), n, mode, transport, controls, holdPeaks, *readings, pushHistory);

        // Moved only after the call, so the meter gets the position of the chunk's first frame.
        if (transport.isPlaying)
            transport.position += n;
    }

    float momentary() const { return readings->momentary.load(); }
    float shortTerm() const { return readings->shortTerm.load(); }
    float integrated() const { return readings->integrated.load(); }
    float range() const { return readings->loudnessRange.load(); }
    float truePeak() const { return readings->truePeakDb.load(); }
    float samplePeak() const { return readings->samplePeakDb.load(); }
    int status() const { return readings->status.load(); }
};

} // namespace LoudnessTest
