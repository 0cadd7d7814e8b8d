#pragma once

#include "Vst3.h"

#include <memory>
#include <vector>

class Arguments;

/** The host's transport as a module sees it: tempo, time signature, position and play state,
    advanced block by block and changed at given blocks by a script. It serves as JUCE's play
    head (which JUCE's hosting turns into the VST3 ProcessContext) and fills a ProcessContext
    directly for the direct processing path. Only the audio thread touches it while running. */
class Transport final : public juce::AudioPlayHead
{
public:
    /** What a change at a block sets. */
    enum class ChangeKind { position, tempo, playing };

    /** One change of the script: applied just before the block with this index. */
    struct Change
    {
        int block = 0;
        ChangeKind kind = ChangeKind::position;
        double value = 0.0;
    };

    Transport (double sampleRate, double tempo = 120.0, int numerator = 4, int denominator = 4,
               juce::int64 positionSamples = 0, bool playing = true);

    /** Adds a change to the script; the script is sorted by block. */
    void addChange (const Change& change);

    /** Applies the script's changes for the next block and makes it current; call before
        each block, whose length moves the position on afterwards if playing. */
    void beginBlock (int numSamples) noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

    /** The current state as a VST3 ProcessContext. */
    void fillContext (Vst::ProcessContext& context) const noexcept;

    /** Parses "N/D" for --timesig; throws UsageError. */
    static std::pair<int, int> parseTimeSignature (const juce::String& text);

    /** Parses "BLOCK:VALUE" for the --*-at options; throws UsageError. */
    static Change parseChange (ChangeKind kind, const juce::String& text, const juce::String& option);

private:
    double getBeatsPerBar() const noexcept     { return numerator * 4.0 / denominator; }
    double getBarStart() const noexcept;

    double sampleRate, tempo;
    int numerator, denominator;
    juce::int64 samples;
    double quarterNotes;
    bool playing;
    std::vector<Change> script;
    size_t nextChange = 0;
    int blockIndex = -1, lastBlockSize = 0;
};

/** The transport the command line asks for (--tempo, --timesig, --position, --playing and the
    --jump-at, --tempo-at and --playing-at script), or none when it asks for none of them. */
std::unique_ptr<Transport> createTransport (const Arguments& arguments, double sampleRate);

/** The options createTransport reads. */
juce::StringArray getTransportOptions();
