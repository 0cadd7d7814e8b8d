/*
 * Turns a character and a size step into delay lengths, gains and filter coefficients for one
 * sample rate, and tabulates the results for every pair. Constant rows supply times in
 * milliseconds, which are scaled by size and rounded to whole samples. Lengths and the damping
 * coefficient depend on the rate, so the table has to be built again when the rate changes.
 */
#include "ReverbConfiguration.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace Reverb
{

namespace
{
    /** Per-character constants; times in ms before the size scale. */
    struct CharacterTable
    {
        std::array<double, numLines> lineMs;
        std::array<double, 12> earlyTapMs;
        std::array<double, numAllpasses> allpassMs;
        double earlyGainRatio;
        int allpassCount;
        float allpassCoefficient;
        double dampingCornerHz;
        float modulationDepth;
        double sizeBase, sizeRange;
    };

    constexpr std::array<CharacterTable, numCharacters> characters { {
        { { 13.7, 17.1, 19.7, 23.3, 29.3, 31.7, 37.1, 41.9, 43.7, 47.3, 53.1, 59.3, 61.1, 67.7, 71.3, 79.7 },
          { 3.1, 6.7, 10.3, 14.9, 19.3, 27.7, 35.9, 44.3, 53.3, 65.9, 79.3, 91.7 },
          { 1.3, 2.1, 3.7, 5.3, 7.9, 11.7 },
          0.78, 3, 0.53f, 4500.0, 0.00025f, 0.4, 1.25 },
        { { 7.3, 11.3, 13.7, 17.9, 19.9, 23.3, 29.3, 31.7, 37.1, 41.3, 43.7, 47.3, 53.3, 59.3, 61.7, 67.9 },
          { 1.9, 3.7, 5.3, 8.1, 11.7, 15.1, 19.9, 25.3, 31.1, 38.3, 45.7, 53.9 },
          { 0.9, 1.7, 2.3, 3.1, 4.7, 6.1 },
          0.83, 6, 0.72f, 6000.0, 0.0006f, 0.4, 1.25 },
        { { 31.3, 37.9, 43.3, 53.9, 61.7, 71.3, 83.9, 97.3, 109.7, 127.7, 139.9, 151.1, 163.7, 173.3, 181.1, 193.3 },
          { 11.3, 17.9, 29.3, 41.3, 53.9, 67.3, 83.9, 101.3, 123.7, 147.1, 169.3, 193.7 },
          { 3.1, 4.3, 7.1, 9.7, 13.7, 17.3 },
          0.86, 5, 0.64f, 3500.0, 0.001f, 0.55, 1.35 },
    } };

    // The right channel's taps sit slightly later, decorrelating the two sides.
    constexpr double rightTapStretch = 1.031;
    constexpr double earlyGainTotal = 0.9;
}

ReverbConfiguration makeReverbConfiguration (int c, int k, double fs)
{
    c = std::clamp (c, 0, numCharacters - 1);
    k = std::clamp (k, 0, numSizes - 1);
    const auto& table = characters[(size_t) c];
    // For the first row the scale runs from 0.4 at k = 0 through 1.025 at 50 to 1.65 at 100.
    const auto s = table.sizeBase + table.sizeRange * k / 100.0;
    const auto samples = [s, fs] (double ms) { return std::round (s * ms * fs * 0.001); };

    ReverbConfiguration config;
    config.character = c;
    config.sizeIndex = k;

    for (size_t n = 0; n < (size_t) numLines; ++n)
    {
        config.lineLengths[n] = samples (table.lineMs[n]);
        // Divided by a decay time in seconds, this is the natural log of the gain per pass that
        // loses 60 dB in that time. It uses the rounded length, so rounding does not skew the
        // decay: 4800 samples at 48 kHz give about -0.691.
        config.decayExponents[n] = config.lineLengths[n] * -std::log (1000.0) / fs;
    }

    float gainSum = 0.0f;

    for (size_t n = 0; n < 12; ++n)
    {
        config.earlyGains[n] = (float) std::pow (table.earlyGainRatio, (double) n);
        gainSum += config.earlyGains[n];
        config.earlyTapsLeft[n] = samples (table.earlyTapMs[n]);
        // The stretch is applied before the only rounding, so no second rounding error is added.
        config.earlyTapsRight[n] = std::round (s * table.earlyTapMs[n] * fs * 0.001 * rightTapStretch);
    }

    // Scales the gains to a sum of 0.9, so a character's ratio shapes the early taps without
    // changing their total.
    for (auto& g : config.earlyGains)
        g *= (float) (earlyGainTotal / gainSum);

    // Fills every length, including those past the character's allpassCount.
    for (size_t m = 0; m < (size_t) numAllpasses; ++m)
        config.allpassLengths[m] = samples (table.allpassMs[m]);

    config.allpassCount = table.allpassCount;
    config.allpassCoefficient = table.allpassCoefficient;
    // The limit keeps the tangent's argument at 0.4 pi or less, short of the pole at pi / 2: at 8
    // kHz a 6000 Hz corner becomes 3200 Hz.
    const auto t = std::tan (Frame::pi * std::min (table.dampingCornerHz, 0.4 * fs) / fs);
    config.dampingCoefficient = (float) (t / (1.0 + t));
    config.modulationDepth = table.modulationDepth;
    return config;
}

void ConfigurationTable::build (double fs)
{
    entries.resize ((size_t) (numCharacters * numSizes));

    // Sizes of one character lie side by side; a lookup has to use the same c * numSizes + k.
    for (int c = 0; c < numCharacters; ++c)
        for (int k = 0; k < numSizes; ++k)
            entries[(size_t) (c * numSizes + k)] = makeReverbConfiguration (c, k, fs);
}

} // namespace Reverb
