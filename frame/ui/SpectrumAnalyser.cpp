/*
 * Keeps a ring of recent samples per channel and turns them into power spectra per curve. push()
 * fills the rings; then either push() itself or analyse(), depending on the schedule, runs
 * transform() followed by blend(). transform() writes the raw result to latest, and blend() folds
 * that into shown and, if enabled, average. The band and bin helpers work on the spans that
 * power() and averagePower() hand out, which point into this object's own storage.
 */
#include "SpectrumAnalyser.h"

#include <cmath>
#include <numeric>

namespace UI
{

namespace
{
    // Guarantees at least one curve with at least one channel, so the division by a curve's
    // channel count and the clamping of curve indices stay valid. For example { 0, 2 } becomes {
    // 1, 2 }, three channels in all.
    std::vector<int> validGroups (std::vector<int> groups)
    {
        for (auto& g : groups)
            g = std::max (1, g);

        if (groups.empty())
            groups.push_back (1);

        return groups;
    }
}

// Members initialise in the order the class declares them, and later ones take their sizes from
// curveChannels, channels and size, so those must stay declared first. An order outside 4 .. 15 is
// clamped, giving 16 to 32768 samples.
SpectrumAnalyser::SpectrumAnalyser (Options optionsToUse)
    : options (std::move (optionsToUse)),
      curveChannels (validGroups (options.curveChannels)),
      channels (std::accumulate (curveChannels.begin(), curveChannels.end(), 0)),
      size (1 << juce::jlimit (4, 15, options.order)),
      fft (juce::jlimit (4, 15, options.order)),
      window ((size_t) size),
      rings ((size_t) (channels * size)),
      work ((size_t) (2 * size)),
      latest ((size_t) (numCurves() * numBins())),
      shown (latest.size()),
      average (latest.size())
{
    // The long-term average steps with the time between analyses, which only the
    // latestOnAnalyse schedule has.
    jassert (options.averageSeconds <= 0.0 || options.schedule == Schedule::latestOnAnalyse);

    const auto denominator = options.window == Window::periodicHann ? size : size - 1;

    for (int n = 0; n < size; ++n)
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / denominator));
}

void SpectrumAnalyser::push (const float* frame) noexcept
{
    for (int c = 0; c < channels; ++c)
        rings[(size_t) (c * size + writeIndex)] = frame[c];

    // After the step, writeIndex points at the oldest sample, which is where transform() starts
    // reading. waiting stops at size, so it cannot overflow when analyse() is not called for a
    // long time.
    writeIndex = (writeIndex + 1) % size;
    waiting = std::min (waiting + 1, size);

    if (options.schedule == Schedule::everyFullBlock && waiting == size)
    {
        transform();
        blend (0.0);
    }
}

// One new sample is enough to run, so successive windows may overlap. Before the rings have filled
// once, the older part of the window is zeros.
bool SpectrumAnalyser::analyse (double elapsedSeconds)
{
    if (options.schedule != Schedule::latestOnAnalyse || waiting == 0)
        return false;

    transform();
    blend (elapsedSeconds);
    return true;
}

bool SpectrumAnalyser::analyse()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    if (! analyse ((now - lastAnalyseMs) / 1000.0))
        return false;

    // The mark moves only when an analysis ran, so time spent without new samples counts towards
    // the next step. The very first step is huge, but blend() clamps it and seeds the average
    // directly.
    lastAnalyseMs = now;
    return true;
}

void SpectrumAnalyser::clear() noexcept
{
    std::fill (rings.begin(), rings.end(), 0.0f);
    std::fill (latest.begin(), latest.end(), 0.0f);
    std::fill (shown.begin(), shown.end(), 0.0f);
    std::fill (average.begin(), average.end(), 0.0f);
    writeIndex = 0;
    waiting = 0;
    analysed = false;
}

void SpectrumAnalyser::transform()
{
    // A full-scale sine at a bin centre has a Hann-windowed magnitude of N / 4.
    const auto scale = 16.0f / ((float) size * (float) size);
    const auto bins = (size_t) numBins();
    std::fill (latest.begin(), latest.end(), 0.0f);

    // Runs on across curves, because the rings lie in push() order: with groups { 2, 1 }, curve 0
    // takes channels 0 and 1, and curve 1 takes channel 2.
    int channel = 0;

    for (size_t curve = 0; curve < curveChannels.size(); ++curve)
    {
        const auto count = curveChannels[curve];
        auto* out = latest.data() + curve * bins;

        for (int member = 0; member < count; ++member, ++channel)
        {
            const auto* ring = rings.data() + channel * size;

            for (int n = 0; n < size; ++n)
                work[(size_t) n] = window[(size_t) n] * ring[(writeIndex + n) % size];

            // The transform uses the upper half as workspace, so what the previous channel left
            // there is cleared.
            std::fill (work.begin() + size, work.end(), 0.0f);
            fft.performFrequencyOnlyForwardTransform (work.data(), true);

            const auto share = scale / (float) count;

            for (size_t k = 0; k < bins; ++k)
                out[k] += work[k] * work[k] * share;
        }
    }

    waiting = 0;
}

void SpectrumAnalyser::blend (double elapsedSeconds) noexcept
{
    // shown starts from zero and rises: with retain 0.7, a steady power of 1 reads 0.3, 0.51, then
    // 0.657.
    const auto keep = options.retain;
    const auto take = 1.0f - keep;

    for (size_t i = 0; i < shown.size(); ++i)
        shown[i] = keep * shown[i] + take * latest[i];

    if (hasAverage())
    {
        // The exponential makes the average's speed depend on elapsed time, not on how often
        // analyse() is called. A step of 0.25 s with a 1 s time constant moves it 22% of the way.
        // The first analysis copies latest, so the average does not have to climb from zero.
        const auto dt = std::clamp (elapsedSeconds, 0.0, longestAverageStepSeconds);
        const auto a = (float) (1.0 - std::exp (-dt / options.averageSeconds));

        for (size_t i = 0; i < average.size(); ++i)
            average[i] = analysed ? average[i] + a * (latest[i] - average[i]) : latest[i];
    }

    analysed = true;
}

std::span<const float> SpectrumAnalyser::power (int curve) const noexcept
{
    const auto c = (size_t) juce::jlimit (0, numCurves() - 1, curve);
    return { shown.data() + c * (size_t) numBins(), (size_t) numBins() };
}

std::span<const float> SpectrumAnalyser::averagePower (int curve) const noexcept
{
    const auto c = (size_t) juce::jlimit (0, numCurves() - 1, curve);
    return { average.data() + c * (size_t) numBins(), (size_t) numBins() };
}

int SpectrumAnalyser::nearestBin (double hz, double sampleRate) const noexcept
{
    // An unusable rate or frequency falls back to bin 1. With 2048 samples at 48 kHz, 1000 Hz lies
    // at 42.67 and gives bin 43.
    const auto bin = sampleRate > 0.0 && std::isfinite (hz) ? std::lround (hz * size / sampleRate) : 1L;
    return (int) std::clamp (bin, 1L, (long) numBins() - 1);
}

float SpectrumAnalyser::bandPower (std::span<const float> bins, double lowHz, double highHz, double sampleRate) const noexcept
{
    // Written as negated comparisons so that NaN arguments are rejected too.
    if (! (sampleRate > 0.0) || ! (highHz > lowHz) || bins.empty())
        return 0.0f;

    const auto width = sampleRate / size;
    const auto last = (int) bins.size() - 1;
    // Bin i spans (i - 0.5) to (i + 0.5) widths. With 2048 samples at 48 kHz, 100 .. 200 Hz gives
    // bins 3 to 9; bin 3 ends at 82 Hz, so its overlap is 0 and it adds nothing. The upper limit
    // is capped before the cast, so a very high highHz cannot overflow int.
    const auto first = std::max (1, (int) (lowHz / width - 0.5));
    const auto end = std::min (last, (int) std::min (highHz / width + 0.5, (double) last));

    double sum = 0.0, weights = 0.0;

    for (int i = first; i <= end; ++i)
    {
        const auto overlap = std::max (0.0, std::min ((i + 0.5) * width, highHz) - std::max ((i - 0.5) * width, lowHz));
        sum += overlap * bins[(size_t) i];
        weights += overlap;
    }

    return weights > 0.0 ? (float) (sum / weights) : 0.0f;
}

float SpectrumAnalyser::thirdOctavePower (std::span<const float> bins, double hz, double sampleRate) const noexcept
{
    // A sixth of an octave to each side: 1000 Hz covers about 891 to 1122 Hz.
    const auto edge = std::pow (2.0, 1.0 / 6.0);
    return bandPower (bins, hz / edge, hz * edge, sampleRate);
}

float SpectrumAnalyser::decibels (float power) noexcept
{
    // NaN passes through instead of being shown as the floor.
    return 10.0f * std::log10 (std::isnan (power) ? power : std::max (power, floorPower));
}

} // namespace UI
