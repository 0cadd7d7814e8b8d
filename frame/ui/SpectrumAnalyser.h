#pragma once

#include <juce_dsp/juce_dsp.h>

#include <span>
#include <vector>

namespace UI
{

/** The editors' spectrum analysis: the latest fftSize samples of each channel, Hann-windowed and
    transformed, as power per bin scaled so a full-scale sine at a bin centre reads 1 (0 dB).
    Channels are grouped into curves; a curve's power is the mean of its channels' powers. Each
    analysis blends into the shown power (retain x old + (1 - retain) x new), and an optional
    long-term exponential average runs beside it. Message thread only; nothing allocates after
    construction. */
class SpectrumAnalyser
{
public:
    enum class Window
    {
        periodicHann,  // 0.5 - 0.5 cos (2 pi n / N)
        symmetricHann  // 0.5 - 0.5 cos (2 pi n / (N - 1))
    };

    enum class Schedule
    {
        latestOnAnalyse, // analyse() transforms the latest fftSize samples when samples arrived since the last one
        everyFullBlock   // push() transforms each completed, non-overlapping block of fftSize samples
    };

    struct Options
    {
        int order = 11;                      // fftSize = 2^order
        std::vector<int> curveChannels { 1 }; // channels averaged into each curve, in the order push() takes them
        Window window = Window::periodicHann;
        Schedule schedule = Schedule::latestOnAnalyse;
        float retain = 0.7f;                 // share of the shown power kept by each analysis; 0 shows each as it is
        double averageSeconds = 0.0;         // time constant of the long-term average; 0 keeps none
    };

    /** Powers at or below this read as the floor of the display (-120 dB). */
    static constexpr float floorPower = 1.0e-12f;
    /** The longest time step one analysis gives the long-term average, so a stall moves it little. */
    static constexpr double longestAverageStepSeconds = 0.25;

    explicit SpectrumAnalyser (Options);

    /** Takes one sample of every channel, curve by curve (numChannels() values). */
    void push (const float* frame) noexcept;
    void push (std::initializer_list<float> frame) noexcept { push (frame.begin()); }

    /** Runs the transform of the latestOnAnalyse schedule when samples arrived since the last
        one; elapsedSeconds (clamped to 0 .. 0.25) steps the long-term average. Returns whether
        it ran. The everyFullBlock schedule transforms in push() and this does nothing. */
    bool analyse (double elapsedSeconds);

    /** analyse() with the time since its previous call on the high-resolution clock. */
    bool analyse();

    /** Forgets every sample, spectrum and average. */
    void clear() noexcept;

    int fftSize() const noexcept { return size; }
    int numBins() const noexcept { return size / 2; }
    int numCurves() const noexcept { return (int) curveChannels.size(); }
    int numChannels() const noexcept { return channels; }
    bool hasAverage() const noexcept { return options.averageSeconds > 0.0; }
    /** True once an analysis has run since construction or the last clear(). */
    bool hasAnalysed() const noexcept { return analysed; }

    /** The shown power per bin of a curve (bins 0 .. numBins() - 1). */
    std::span<const float> power (int curve) const noexcept;
    /** The long-term average power per bin of a curve; all 0 without an average. */
    std::span<const float> averagePower (int curve) const noexcept;

    /** Bin k's centre frequency. */
    double binHz (int bin, double sampleRate) const noexcept { return bin * sampleRate / size; }
    /** The bin nearest a frequency, clamped to 1 .. numBins() - 1. */
    int nearestBin (double hz, double sampleRate) const noexcept;
    /** The mean power over lowHz .. highHz, each bin weighted by how much of its width lies
        inside the band; 0 when no bin overlaps. */
    float bandPower (std::span<const float> bins, double lowHz, double highHz, double sampleRate) const noexcept;
    /** bandPower over the third octave centred on hz. */
    float thirdOctavePower (std::span<const float> bins, double hz, double sampleRate) const noexcept;

    /** 10 log10 of a power, floored at floorPower. */
    static float decibels (float power) noexcept;

private:
    void transform();
    void blend (double elapsedSeconds) noexcept;

    Options options;
    std::vector<int> curveChannels;
    int channels = 0;
    int size = 0;
    juce::dsp::FFT fft;
    std::vector<float> window;
    std::vector<float> rings;      // channels x size, oldest sample at writeIndex
    std::vector<float> work;       // 2 x size for the transform
    std::vector<float> latest;     // curves x bins: the last transform's power
    std::vector<float> shown;      // curves x bins
    std::vector<float> average;    // curves x bins
    int writeIndex = 0;
    int waiting = 0;               // samples pushed since the last transform
    bool analysed = false;
    double lastAnalyseMs = 0.0;
};

} // namespace UI
