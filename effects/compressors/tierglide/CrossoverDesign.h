#pragma once

#include "frame/dsp/Fft.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace Tierglide
{

/** Three crossover frequencies in Hz, lowest first. */
using Crossovers = std::array<float, 3>;

/** The crossovers a set of parameter values stands for: a non-finite value reads as 1000 Hz;
    all stay between 50 Hz (less at very low rates) and 0.45 of the rate (at most 12 kHz), the
    first at most half the top, and each at least half an octave above the one before. */
Crossovers constrainCrossovers (float c0, float c1, float c2, double sampleRate) noexcept;

/** Sizes of the splitter at one sample rate. */
struct FirGeometry
{
    int halfLength = 4096;     // H: centre tap and group delay of every low-pass
    int firLength = 8193;      // N = 2H + 1 taps
    int partitions = 33;       // P: 256-sample partitions of a filter
    int crossfadeBlocks = 10;  // F: blocks a change of filter set fades over

    /** H from about 85 ms of the rate in whole blocks of 256 (256 .. 32768), and the rest from it. */
    static FirGeometry forRate (double sampleRate) noexcept;

    /** The latency of the split: the filters' delay plus one block. */
    int latency() const noexcept;
};

/** The convolution's block, its transform and the spectra kept of it: bins 0..256, padded to a
    multiple of eight floats so that every row starts on a vector boundary. */
inline constexpr int splitBlockSize = 256;
inline constexpr int splitFftOrder = 9;
inline constexpr int splitBins = splitBlockSize + 1;
inline constexpr int binStride = 264;

/** Points of the amplitude responses kept for the display, 20 Hz .. 20 kHz on a log scale. */
inline constexpr int responsePoints = 256;
using Responses = std::array<std::array<float, responsePoints>, 3>;

/** The frequency of response point i: 20 * 1000^(i / 255) Hz. */
double responseFrequency (int point) noexcept;

/** N taps of a Blackman-windowed sinc low-pass at cutoffHz, normalised to a DC gain of exactly 1
    (arithmetic in double, taps in float). Allocates: never on the audio thread. */
std::vector<float> designLowpassFir (double sampleRate, int numTaps, double cutoffHz);

/** The lifecycle of a filter slot, in its atomic state word. */
enum SlotState : std::int32_t
{
    slotFree = 0,
    slotDesigning = 1,
    slotReady = 2,
    slotInUse = 3
};

/** One complete filter set: the three low-passes as half spectra of 256-tap partitions, the
    crossovers it was designed for and its amplitude responses for the display. The designer
    writes it only between claiming it (free -> designing) and releasing it (-> ready); the audio
    thread reads it only between taking it (ready -> in use) and freeing it. */
struct FilterSlot
{
    /** Floats of one partition: three filters, each a row of real and a row of imaginary parts. */
    static constexpr int partitionFloats = 3 * 2 * binStride;

    std::atomic<std::int32_t> state { slotFree };
    std::vector<float> partitions;  // P x partitionFloats, allocated by prepare
    Crossovers crossoverHz {};
    Responses response {};
    std::int32_t request = 0;  // the generation of the request it was designed for

    const float* partition (int j) const noexcept { return partitions.data() + (size_t) j * partitionFloats; }
};

/** What designing a set needs: the transforms and scratch, made once per preparation and
    reused for every filter. Used by one thread at a time. */
class FilterSetDesigner
{
public:
    /** Sizes everything for a rate and its geometry. Allocates. */
    FilterSetDesigner (double sampleRate, const FirGeometry& geometry);

    /** Designs the three low-passes for crossovers c into slot: its crossovers, partitions and
        responses. The slot's storage must already have its size; it is never resized here. */
    void design (FilterSlot& slot, const Crossovers& c);

private:
    double rate;
    FirGeometry geometry;
    Frame::Fft partitionFft { splitFftOrder };
    Frame::Fft responseFft { 17 };
    std::vector<float> re, im, partitionRe, partitionIm, halfRe[2], halfIm[2];
};

/** Tierglide's crossover design and hand-off: three filter slots with atomic states, the request
    that the audio thread publishes under a sequence lock, and the designer thread that polls it
    every 8 ms and designs the newest request into a free slot. Nothing here waits on the audio
    thread's side, except takeNewest for an offline render. */
class CrossoverDesigner
{
public:
    static constexpr int numSlots = 3;
    static constexpr int pollMilliseconds = 8;

    CrossoverDesigner() = default;

    /** Stops and joins the thread before anything it touches goes. */
    ~CrossoverDesigner();

    CrossoverDesigner (const CrossoverDesigner&) = delete;
    CrossoverDesigner& operator= (const CrossoverDesigner&) = delete;

    /** Stops the thread, sizes the slots for the geometry, designs slot 0 for the crossovers on
        the calling thread and puts it in use, and sets the request to it (generation 0). The
        thread is not started: start does that. Allocates. */
    void prepare (double sampleRate, const FirGeometry& geometry, const Crossovers& crossovers);

    /** Starts the designer thread. Throws std::system_error when the system cannot start one;
        the slots then stay as prepare left them. */
    void start();

    /** Ends the thread, if one runs, and waits for it. */
    void stop() noexcept;

    bool isRunning() const noexcept { return thread.joinable(); }

    /** One pass of the thread's loop: designs the newest request when it is complete, newer than
        the last design and no set waits for the audio thread. True when it designed a set. */
    bool poll();

    //==============================================================================
    // Audio thread.

    /** Publishes the constrained crossovers of a block when they differ from the last ones. */
    void request (const Crossovers& crossovers) noexcept;

    /** Takes the first ready slot (ready -> in use) and returns its index, or -1. */
    int takeReady() noexcept;

    /** For a render faster than real time, where the audio thread may wait: unless the set in
        use was designed for the newest request (or no designer thread runs), waits until the
        set for that request is ready and takes it; a ready set of an older request is handed
        back unused. Returns the slot taken, or -1 (also when no set came within 2 s). Never on
        the real-time path. */
    int takeNewest (std::int32_t requestInUse) noexcept;

    /** Hands a slot the audio thread no longer reads back to the designer. */
    void release (int slot) noexcept;

    const FilterSlot& slot (int index) const noexcept { return slots[(size_t) index]; }

    /** Starts a thread running the loop; tests replace it to act out a system that refuses one. */
    using Launcher = std::thread (*) (CrossoverDesigner&);
    static std::thread launchThread (CrossoverDesigner&);
    Launcher launcher = &CrossoverDesigner::launchThread;

    /** The sets designed since preparation, for tests. */
    int designCount() const noexcept { return designs.load(); }

    /** The request's generation: even and grown by two for every changed request. */
    std::int32_t requestGeneration() const noexcept { return generation.load(); }

private:
    void run();

    std::array<FilterSlot, numSlots> slots;
    std::array<std::atomic<float>, 3> requestedHz { { 120.0f, 1000.0f, 6000.0f } };
    std::atomic<std::int32_t> generation { 0 };
    std::atomic<bool> stopRequested { false };
    std::atomic<int> designs { 0 };
    std::int32_t lastDesigned = 0;  // designer side
    Crossovers lastRequestedHz { 120.0f, 1000.0f, 6000.0f };  // audio side
    std::unique_ptr<FilterSetDesigner> filterDesigner;
    std::thread thread;
};

} // namespace Tierglide
