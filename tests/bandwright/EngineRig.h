#pragma once

#include "effects/equalisation/bandwright/EqEngine.h"
#include "EngineBlocks.h"

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace BandwrightTest
{

using namespace Bandwright;

/** A slot that exists, with the given shape at a frequency, gain and Q; everything else default. */
inline EqBandSettings band (int shape, double hz, double gainDb = 0.0, double q = 1.0, int slope = 1, int scope = global)
{
    EqBandSettings b;
    b.active = true;
    b.shape = shape;
    b.frequencyHz = hz;
    b.gainDb = gainDb;
    b.q = q;
    b.slope = slope;
    b.scope = scope;
    return b;
}

/** An engine prepared at a rate with its display state, run on whole signals in host-sized blocks. */
struct EngineRig
{
    explicit EngineRig (double rate = 48000.0) { engine.prepare (rate); fs = engine.sampleRate(); }

    /** Processes left (and right, when given) in place in blocks of blockSize. */
    void run (std::vector<float>& left, std::vector<float>* right = nullptr, int blockSize = 512)
    {
        TestSupport::inBlocks (left, right, blockSize, [&] (float** channels, int numChannels, int length) {
            engine.process (channels, numChannels, length, settings, *display);
        });
    }

    void run (std::vector<float>& left, std::vector<float>& right, int blockSize = 512) { run (left, &right, blockSize); }

    /** Runs stereo silence, so fades and glides settle. */
    void settle (double seconds = 0.5)
    {
        std::vector<float> l ((size_t) (seconds * fs)), r (l.size());
        run (l, r);
    }

    EqEngine engine;
    double fs = 48000.0;
    std::unique_ptr<EqDisplayState> display = std::make_unique<EqDisplayState>();
    EqSettings settings;
};

/** The transform of a signal at a frequency. */
inline std::complex<double> transformAt (const std::vector<float>& x, double hz, double fs)
{
    std::complex<double> sum {};
    const auto step = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * hz / fs);
    std::complex<double> phasor { 1.0, 0.0 };

    for (size_t n = 0; n < x.size(); ++n)
    {
        sum += (double) x[n] * phasor;
        phasor *= step;

        if ((n & 1023) == 1023)
            phasor /= std::abs (phasor); // keep the rotation on the unit circle
    }

    return sum;
}

inline double toDb (double magnitude) { return 20.0 * std::log10 (std::max (magnitude, 1.0e-12)); }

inline std::vector<float> sine (double hz, double fs, double seconds, double amplitude)
{
    std::vector<float> v ((size_t) (fs * seconds));

    for (size_t n = 0; n < v.size(); ++n)
        v[n] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) n / fs));

    return v;
}

/** The RMS level in dB of a stretch of a signal. */
inline double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;

    for (size_t n = from; n < to; ++n)
        sum += (double) x[n] * x[n];

    return 10.0 * std::log10 (std::max (sum / (double) std::max<size_t> (to - from, 1), 1.0e-24));
}

} // namespace BandwrightTest
