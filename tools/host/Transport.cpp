/*
 * Keeps a song position that moves on block by block and reports it as JUCE's PositionInfo or
 * VST3's ProcessContext. createTransport checks the options, builds the object and fills its
 * script; beginBlock then steps over the previous block and applies the changes that are due, so
 * both reports describe the start of the current block. Samples and quarter notes are counted side
 * by side, because after a tempo change one can no longer be derived from the other. The script
 * has to be complete before the first beginBlock, since nextChange is an index into the sorted
 * list.
 */
#include "Transport.h"

#include "Arguments.h"

#include <algorithm>
#include <cmath>

// The starting quarter notes assume the given tempo held from sample 0: 96000 samples at 48000 Hz
// and 120 BPM are 2 seconds, so 4 quarter notes.
Transport::Transport (double rate, double bpm, int num, int den, juce::int64 position, bool isPlaying)
    : sampleRate (rate), tempo (bpm), numerator (num), denominator (den), samples (position),
      quarterNotes ((double) position / rate * bpm / 60.0), playing (isPlaying)
{
}

void Transport::addChange (const Change& change)
{
    script.push_back (change);
    // A stable sort keeps changes for the same block in the order they were added, so the last one
    // added wins.
    std::stable_sort (script.begin(), script.end(), [] (const Change& a, const Change& b) { return a.block < b.block; });
}

void Transport::beginBlock (int numSamples) noexcept
{
    // Moves over the block just finished, with the tempo and play state it ran under, so this must
    // come before the script's changes. Before the first block the index is -1 and there is
    // nothing to move over. At 120 BPM and 48000 Hz, 480 samples add 0.02 quarter notes.
    if (blockIndex >= 0 && playing)
    {
        samples += lastBlockSize;
        quarterNotes += lastBlockSize / sampleRate * tempo / 60.0;
    }

    ++blockIndex;
    lastBlockSize = numSamples;

    for (; nextChange < script.size() && script[nextChange].block <= blockIndex; ++nextChange)
    {
        const auto& change = script[nextChange];

        switch (change.kind)
        {
            case ChangeKind::position:
                samples = (juce::int64) change.value;
                // A jump places the quarter notes as if the present tempo had held from sample 0,
                // whatever tempo changes came before.
                quarterNotes = (double) samples / sampleRate * tempo / 60.0;
                break;
            case ChangeKind::tempo:     tempo = change.value; break;
            case ChangeKind::playing:   playing = change.value != 0.0; break;
        }
    }
}

double Transport::getBarStart() const noexcept
{
    // The small offset counts a position that rounding left just short of a bar line as being on
    // it: 3.9999999999 in 4/4 gives 4, not 0. In 6/8 a bar is 3 quarter notes, so position 7 gives
    // 6.
    return std::floor (quarterNotes / getBeatsPerBar() + 1.0e-9) * getBeatsPerBar();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Transport::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (samples);
    info.setTimeInSeconds ((double) samples / sampleRate);
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { numerator, denominator });
    info.setPpqPosition (quarterNotes);
    info.setPpqPositionOfLastBarStart (getBarStart());
    // Uses the same offset as getBarStart, so the count and the bar start change at the same
    // block. The first bar is 0.
    info.setBarCount ((juce::int64) std::floor (quarterNotes / getBeatsPerBar() + 1.0e-9));
    info.setIsPlaying (playing);
    return info;
}

void Transport::fillContext (Vst::ProcessContext& context) const noexcept
{
    context = {};
    // A plug-in may read the musical fields only where a flag marks them valid; the sample rate
    // and the sample position need no flag.
    context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid
                  | Vst::ProcessContext::kProjectTimeMusicValid | Vst::ProcessContext::kBarPositionValid
                  | (playing ? (Steinberg::uint32) Vst::ProcessContext::kPlaying : 0u);
    context.sampleRate = sampleRate;
    context.projectTimeSamples = samples;
    context.projectTimeMusic = quarterNotes;
    context.barPositionMusic = getBarStart();
    context.tempo = tempo;
    context.timeSigNumerator = numerator;
    context.timeSigDenominator = denominator;
}

std::pair<int, int> Transport::parseTimeSignature (const juce::String& text)
{
    const auto numerator = text.upToFirstOccurrenceOf ("/", false, false).trim();
    const auto denominator = text.fromFirstOccurrenceOf ("/", false, false).trim();

    // Accepting digits only turns away signs, and a second slash too, as in "3/4/4", where the
    // denominator would be "4/4".
    if (! text.containsChar ('/') || ! numerator.containsOnly ("0123456789") || ! denominator.containsOnly ("0123456789")
        || numerator.isEmpty() || denominator.isEmpty())
        throw UsageError ("--timesig needs N/D, got \"" + text + "\"");

    const auto n = numerator.getIntValue(), d = denominator.getIntValue();

    if (n < 1 || n > 64 || (d != 1 && d != 2 && d != 4 && d != 8 && d != 16 && d != 32))
        throw UsageError ("--timesig: " + text + " is not a time signature");

    return { n, d };
}

Transport::Change Transport::parseChange (ChangeKind kind, const juce::String& text, const juce::String& option)
{
    if (! text.containsChar (':'))
        throw UsageError (option + " needs BLOCK:VALUE, got \"" + text + "\"");

    Change change { Arguments::parseInt (text.upToFirstOccurrenceOf (":", false, false), option), kind,
                    Arguments::parseDouble (text.fromFirstOccurrenceOf (":", false, false), option) };

    if (change.block < 0)
        throw UsageError (option + ": the block index must not be negative");

    // The tempo test is written as a negated range so that NaN, which fails every comparison, is
    // refused as well.
    if ((kind == ChangeKind::tempo && ! (change.value > 0.0 && change.value <= 999.0))
        || (kind == ChangeKind::position && change.value < 0.0)
        || (kind == ChangeKind::playing && change.value != 0.0 && change.value != 1.0))
        throw UsageError (option + ": " + text + " is out of range");

    return change;
}

juce::StringArray getTransportOptions()
{
    return { "--tempo", "--timesig", "--position", "--playing", "--jump-at", "--tempo-at", "--playing-at" };
}

std::unique_ptr<Transport> createTransport (const Arguments& arguments, double sampleRate)
{
    const auto options = getTransportOptions();

    // A single option is enough to get a transport; the rest take their defaults, so --jump-at
    // alone starts at sample 0, playing 4/4 at 120 BPM.
    if (std::none_of (options.begin(), options.end(), [&] (const juce::String& o) { return arguments.hasOption (o); }))
        return nullptr;

    const auto tempo = arguments.getDouble ("--tempo", 120.0);

    if (! (tempo > 0.0 && tempo <= 999.0))
        throw UsageError ("--tempo must be above 0 and at most 999");

    const auto [numerator, denominator] = Transport::parseTimeSignature (arguments.getOption ("--timesig", "4/4"));
    const auto position = arguments.getDouble ("--position", 0.0);
    const auto playing = arguments.getInt ("--playing", 1);

    if (position < 0.0 || playing < 0 || playing > 1)
        throw UsageError ("--position must not be negative and --playing must be 0 or 1");

    auto transport = std::make_unique<Transport> (sampleRate, tempo, numerator, denominator, (juce::int64) position, playing == 1);

    const std::pair<const char*, Transport::ChangeKind> scripted[] {
        { "--jump-at", Transport::ChangeKind::position },
        { "--tempo-at", Transport::ChangeKind::tempo },
        { "--playing-at", Transport::ChangeKind::playing },
    };

    // This order settles ties within a block: a jump comes before a tempo change, so its quarter
    // notes are worked out with the old tempo.
    for (const auto& [option, kind] : scripted)
        for (const auto& text : arguments.getAll (option))
            transport->addChange (Transport::parseChange (kind, text, option));

    return transport;
}
