#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace Tubevane
{

/** The factory cabinets. There are no recordings: each response is synthesised from a
    loudspeaker-like magnitude curve (a second-order roll-off below the cone's resonance, the
    resonance itself, a mid contour, a presence rise, two cone break-up features and a steep
    roll-off above) turned into its minimum-phase impulse response through the real cepstrum,
    faded out over its last quarter and scaled to unit average gain from 200 Hz to 4 kHz. The
    result is deterministic: the same bytes on every machine and build. */
namespace FactoryCabinets
{
    inline constexpr double sampleRate = 48000.0;
    inline constexpr int length = 4800; // 0.1 s
    inline constexpr int count = 7;

    /** One cabinet's curve: corners and centres in Hz, gains in dB. */
    struct Curve
    {
        const char* fileName;
        double lowCorner, lowQ;                 // second-order high-pass
        double resonanceHz, resonanceDb, resonanceQ;
        double midHz, midDb, midQ;
        double presenceHz, presenceDb, presenceQ;
        double breakupHz, breakupDb;            // a narrow peak, then a dip a third above it
        double highCorner;                      // fourth-order low-pass
    };

    /** The seven cabinets, named after the factory rigs that load them. */
    inline constexpr std::array<Curve, count> curves { {
        { "Tweed blues.wav",              85.0, 0.6, 120.0, 3.0, 1.6, 700.0, 1.5, 0.8, 2600.0, 3.5, 1.0, 4200.0, 3.0, 6500.0 },
        { "Top Boost chime.wav",          80.0, 0.7, 105.0, 4.0, 1.8, 900.0, -1.0, 0.9, 3000.0, 5.0, 1.2, 4800.0, 4.0, 7000.0 },
        { "British crunch.wav",           70.0, 0.8, 95.0, 5.0, 2.0, 1200.0, 2.0, 0.7, 2400.0, 4.0, 1.1, 3900.0, 3.5, 5200.0 },
        { "Rectified boosted rhythm.wav", 75.0, 0.9, 100.0, 5.5, 2.2, 650.0, -3.0, 0.8, 2800.0, 4.5, 1.3, 4500.0, 3.0, 5600.0 },
        { "Petrol singing lead.wav",      72.0, 0.8, 98.0, 4.5, 2.0, 800.0, -1.5, 0.9, 2500.0, 4.0, 1.0, 4100.0, 2.5, 5400.0 },
        { "American fast rhythm.wav",     78.0, 0.85, 110.0, 4.0, 2.0, 550.0, -4.0, 0.7, 3200.0, 5.0, 1.2, 5000.0, 3.0, 6000.0 },
        { "Round bass fingerstyle.wav",   38.0, 0.7, 60.0, 3.0, 1.5, 400.0, -1.0, 0.8, 1800.0, 2.0, 0.9, 2800.0, 2.0, 4200.0 },
    } };

    /** The magnitude of a curve at hz (linear). */
    double magnitudeAt (const Curve& curve, double hz) noexcept;

    /** The impulse response of cabinet index (0..6), 4800 samples at 48 kHz. */
    std::vector<float> impulseResponse (int index);

    /** The response as a mono 24-bit WAV file's bytes. */
    juce::MemoryBlock wavFile (int index);

    /** Writes all seven WAV files into folder (created when missing); false when one failed. */
    bool writeAll (const juce::File& folder);
}

} // namespace Tubevane
