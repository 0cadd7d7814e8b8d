#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace Reverb
{

inline constexpr int numLines = 16;
inline constexpr int numAllpasses = 6;
inline constexpr int numCharacters = 3;
inline constexpr int numSizes = 101;

enum Character { room, plate, hall };

/** Everything about a tank that follows from character, size and sample rate. */
struct ReverbConfiguration
{
    std::array<double, numLines> lineLengths {};
    std::array<double, numLines> decayExponents {}; // -ln(1000) x length / fs
    std::array<double, 12> earlyTapsLeft {};
    std::array<double, 12> earlyTapsRight {};
    std::array<double, numAllpasses> allpassLengths {};
    std::array<float, 12> earlyGains {};
    float allpassCoefficient = 0.0f;
    float dampingCoefficient = 0.0f;
    float modulationDepth = 0.0f; // seconds at full modulation
    int allpassCount = 0;
    int character = 0;
    int sizeIndex = 0;
};

/** Builds the configuration of character c (0..2) at size index k (0..100) for rate fs. */
ReverbConfiguration makeReverbConfiguration (int c, int k, double fs);

/** All 3 x 101 configurations for one rate, character-major. */
class ConfigurationTable
{
public:
    /** Rebuilds every entry for rate fs (allocates on first use). */
    void build (double fs);

    const ReverbConfiguration& get (int c, int k) const noexcept { return entries[(std::size_t) (c * numSizes + k)]; }
    bool isBuilt() const noexcept { return ! entries.empty(); }

private:
    std::vector<ReverbConfiguration> entries;
};

/** Modulation rate in Hz of each feedback line. */
inline constexpr std::array<double, numLines> lineModulationRates {
    0.113, 0.137, 0.157, 0.181, 0.211, 0.239, 0.263, 0.293,
    0.127, 0.149, 0.173, 0.199, 0.227, 0.251, 0.277, 0.317
};

} // namespace Reverb
