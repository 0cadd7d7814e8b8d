#pragma once

#include "Parameters.h"

#include "frame/AnalysisBus.h"
#include "frame/dsp/Oversampler4x.h"

#include <array>
#include <atomic>
#include <utility>

namespace Glintforge
{

/** One section's settings for a block, as the parameters give them (real units). */
struct SectionSettings
{
    float enable = 1.0f, low = 40.0f, high = 180.0f, amount = 0.0f, drive = 6.0f, style = 0.0f, tone = 45.0f, audition = 0.0f;
};

/** The block's settings: both sections, then the global mix (%), output (dB) and bypass. */
struct ExciterSettings
{
    std::array<SectionSettings, numSections> sections { SectionSettings {}, SectionSettings { 1.0f, 4000.0f, 12000.0f, 0.0f, 6.0f, 0.0f, 65.0f, 0.0f } };
    float mix = 100.0f;
    float output = 0.0f;
    bool bypass = false;
};

/** The values of one input sample the editor shows, in this order. "Input" is the dry input as
    aligned with the output; "added" is a section's filtered, Amount-scaled residual before Mix
    and Output. A mono bus repeats each left value on the right. */
enum FrameField
{
    inputLeft, inputRight, outputLeft, outputRight, bottomAddedLeft, bottomAddedRight, airAddedLeft, airAddedRight,
    numFrameFields
};

/** What the engine publishes for the editor: a frame per sample while an editor is open (16383
    wait at most; a full ring drops the new frame), the sample rate it runs at, and peak maxima
    since the editor last took them (bottom added, air added, output left, output right). */
struct ExciterBus
{
    using FrameRing = Frame::RecordRing<numFrameFields, 16384>;
    using ExciterFrame = FrameRing::Record;

    FrameRing frames;
    std::atomic<bool> editorOpen { false };
    std::atomic<float> sampleRate { 48000.0f };
    std::array<std::atomic<float>, 4> peaks {};

    /** Audio thread: queues a frame while there is room; false when it was dropped. */
    bool pushFrame (const ExciterFrame& frame) noexcept { return frames.push (frame); }
};

/** The requested source range of a section as the engine uses it: at least half an octave wide,
    at most 0.45 x the rate and within the section's range; a conflict is resolved in favour of
    Low. Non-finite requests read as the range's ends. */
std::pair<float, float> effectiveSourceRange (float low, float high, bool isAir, double sampleRate) noexcept;

/** Glintforge's signal path. Each section band-limits the input to its source range, drives that
    band through its saturating curve at four times the rate and keeps only the residual (shaped
    minus linear), which a fixed high-pass and the tone low-pass filter before it is scaled by
    Amount and added to the dry input, delayed by exactly the oversampler's latency. Mix,
    Audition Added, Output and Bypass act on that sum. Blocks run in sub-blocks of at most 256. */
class ExciterEngine
{
public:
    static constexpr int maxChunk = 256;
    static constexpr int dryRingSize = 512;
    static constexpr int tableSteps = 4096;  // the coefficient table has tableSteps + 1 entries
    static constexpr float inputLimit = 32.0f;

    /** The smoothed controls of one section. */
    struct SectionControl
    {
        float lowIndex = 0.0f, highIndex = 0.0f, toneIndex = 0.0f; // on the coefficient table's axis
        float driveGain = 1.0f;   // linear
        float driveAmount = 0.0f; // drive / 24
        float style = 0.0f;       // 0 .. 1
        float amount = 0.0f;      // 0 .. 1, 0 while the section is disabled
    };

    /** What one input sample carries from the band filters to the output. */
    struct SampleControl
    {
        std::array<float, 2> input {}, dry {};
        std::array<SectionControl, numSections> sections {};
        float dryWeight = 1.0f, bottomWeight = 1.0f, airWeight = 1.0f, outputGain = 1.0f, bypass = 0.0f;
    };

    /** Clamps the rate to 8 .. 384 kHz, builds the four-channel oversampler and the tables, and
        resets. Message thread; may throw on allocation failure (the engine then passes audio). */
    void prepare (double sampleRate);

    /** Clears every filter state and the dry ring; the next block takes its settings at once. */
    void reset() noexcept;

    /** Processes min (numChannels, 2) channels in place and publishes into the bus. Leaves the
        buffer untouched and publishes nothing before a successful prepare. */
    void process (float* const* channels, int numChannels, int numSamples, const ExciterSettings& settings, ExciterBus& bus) noexcept;

    int getLatency() const noexcept { return oversampler.isPrepared() ? latency : 0; }
    bool isPrepared() const noexcept { return oversampler.isPrepared(); }
    double getSampleRate() const noexcept { return sampleRate; }

    /** Position on the coefficient table's logarithmic axis (0 .. 4096 for 1 Hz .. 0.45 x rate). */
    float frequencyToIndex (float hz) const noexcept;
    /** The trapezoidal one-pole coefficient at a position, interpolated. */
    float coefficientAt (float index) const noexcept;
    /** The gain of -24 .. 24 dB from the table, interpolated. */
    float gainForDecibels (float dB) const noexcept;

    const SectionControl& currentControl (int section) const noexcept { return current[(size_t) section]; }
    float currentMix() const noexcept { return mix; }
    float currentBypass() const noexcept { return bypass; }

private:
    /** The targets of one block. */
    struct Targets
    {
        std::array<SectionControl, numSections> sections {};
        std::array<bool, numSections> audition {};
        bool anyAudition = false;
        float mix = 1.0f, outputGain = 1.0f, bypass = 0.0f;
    };

    /** The four filter chains that run side by side, one per lane: bottom left, bottom right,
        air left, air right (lane 2 x section + channel, as the work channels). */
    static constexpr int numLanes = 4;

    /** Per stage, each lane's state: band high-pass 1 and 2, band low-pass 1 and 2, residual
        high-pass 1 and 2, tone low-pass 1 and 2. */
    struct alignas (16) FilterStates
    {
        std::array<std::array<float, numLanes>, 8> stage {};
    };

    Targets targetsOf (const ExciterSettings& settings) const noexcept;
    void snapTo (const Targets& targets) noexcept;
    bool isResting (const Targets& targets) const noexcept;
    void smooth (const Targets& targets) noexcept;
    void takeSubBlock (float* const* channels, int channelCount, int start, int count, const Targets& targets, bool resting) noexcept;
    void shapeSubBlock (const juce::dsp::AudioBlock<float>& high, int count) noexcept;
    void writeSubBlock (float* const* channels, int channelCount, int start, int count, std::array<float, 4>& peaks,
                        ExciterBus& bus, bool pushFrames) noexcept;

    FilterStates filterState {};
    std::array<SectionControl, numSections> current {};
    std::array<SampleControl, maxChunk> records {};
    std::array<std::array<float, dryRingSize>, 2> dryDelay {};
    std::array<float, tableSteps + 1> coefficientTable {};
    std::array<float, 481> gainTable {};
    std::array<ExciterBus::ExciterFrame, maxChunk> frames {};

    Frame::Oversampler4x oversampler;
    juce::AudioBuffer<float> work;

    double sampleRate = 48000.0;
    float lnMaxFrequency = 0.0f;
    float slowCoefficient = 0.0f, fastCoefficient = 0.0f;
    std::array<float, numSections> residualCoefficient {};
    float mix = 1.0f, outputGain = 1.0f, bypass = 0.0f, dryWeight = 1.0f, bottomWeight = 1.0f, airWeight = 1.0f;
    int latency = 0;
    int dryWriteIndex = 0;
    bool firstBlock = true;
};

} // namespace Glintforge
