/*
 * Randomized robustness tests: valid inputs are damaged by one random mutation per round and
 * handed to the impulse response decoder or to a live rig. Each round must end in a known outcome,
 * either a result within fixed limits or a refusal with a recognised message. The mutator draws
 * from a generator passed in by the test, so with a fixed seed and the same standard library the
 * rounds repeat in the same order. The decoder test treats its rounds as independent, while the
 * rig test keeps one rig alive throughout, so each load starts from whatever the previous ones
 * left.
 */
#include "ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

using namespace Tubevane;
using namespace TubevaneTest;

namespace
{
/** One seeded damage to a byte string: truncation, flipped bits, a run of random bytes, a
    duplicated stretch, deep nesting or a changed number. */
juce::MemoryBlock mutate (const juce::MemoryBlock& original, std::mt19937& random)
{
    // Work on a copy: callers pass the same seeds again round after round, and damage must not
    // build up in them.
    auto bytes = original;
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();
    // Gives an index from 0 to n - 1, but also 0 when n is 0, so a caller that dereferences the
    // result must check for an empty block itself.
    const auto pick = [&] (size_t n) { return (size_t) std::uniform_int_distribution<size_t> (0, n == 0 ? 0 : n - 1) (random); };
    // Damage near the start, where headers and keys live, as often as anywhere else.
    const auto where = [&] { return std::uniform_int_distribution<int> (0, 1) (random) == 0 ? pick (std::min<size_t> (size, 96)) : pick (size); };

    switch (std::uniform_int_distribution<int> (0, 6) (random))
    {
        case 0:
            // The new size is strictly below the old one and may be 0, so empty input is covered
            // too.
            bytes.setSize (pick (size));
            break;

        case 1:
            for (int i = 0, n = 1 + (int) pick (8); i < n && size > 0; ++i)
                data[where()] ^= (juce::uint8) (1u << pick (8));
            break;

        case 2:
            // The bound on i cuts the run short at the end of the block and skips an empty one.
            for (size_t i = where(), n = 1 + pick (16); n > 0 && i < size; ++i, --n)
                data[i] = (juce::uint8) pick (256);
            break;

        case 3:
        {
            const auto from = where();
            const auto length = std::min (size - from, pick (200));
            bytes.insert (data + from, length, from);
            break;
        }

        case 4:
        {
            const auto at = where();
            // Up to 79 openers and no closers, which strains a recursive parser as well as
            // breaking the syntax.
            const auto depth = pick (80);
            juce::String nest;
            for (size_t i = 0; i < depth; ++i)
                nest << (pick (2) == 0 ? "[" : "{\"k\":");
            bytes.insert (nest.toRawUTF8(), nest.getNumBytesAsUTF8(), at);
            break;
        }

        case 5:
        {
            // A number of the text replaced by an extreme one.
            static const char* extremes[] = { "1e309", "-1e309", "NaN", "4294967296", "-2147483649", "0.5", "true", "\"9\"", "null", "[]", "{}" };
            const auto text = bytes.toString();
            const auto at = text.indexOfAnyOf ("0123456789", (int) where());

            if (at >= 0)
            {
                // The span runs to the next delimiter or to the end of the text. In "gain": 12.5,
                // the search stops at the 1 and 12.5 is swapped out; if it starts at the 5, only
                // that digit goes and 12. stays in front of the new value.
                const auto end = text.indexOfAnyOf (",\r\n}", at);
                auto replaced = text.replaceSection (at, (end < 0 ? text.length() : end) - at, extremes[pick (std::size (extremes))]);
                bytes.replaceAll (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
            }

            break;
        }

        default:
            // A 32-bit field (a chunk size, a count) set to something large.
            if (size >= 8)
            {
                // Rounded down to a multiple of 4 to line up with aligned fields. With size 10,
                // position 9 becomes 8, and since 8 + 4 exceeds 10 the block is left unchanged.
                const auto at = where() & ~(size_t) 3;
                const juce::uint32 values[] = { 0xffffffffu, 0x7fffffffu, 0x80000000u, 0u, 44u, (juce::uint32) size * 4 };

                if (at + 4 <= size)
                    std::memcpy (data + at, &values[pick (std::size (values))], 4);
            }
            break;
    }

    return bytes;
}

// Texts are matched exactly, so a new refusal reason in the decoder has to be added here or the
// test fails.
const std::set<juce::String> irErrors { TV::Texts::wrongFile,   TV::Texts::cannotRead,     TV::Texts::embeddedSize,
                                         TV::Texts::wrongFormat, TV::Texts::decodingFailed, TV::Texts::unsafeSamples };
} // namespace

TEST (TubevaneFuzz, DamagedWavBytesDecodeSafelyOrSayWhy)
{
    // Used in rotation, 1000 rounds each. The 8000 and 384000 seeds sit right on the sample rate
    // limits asserted below.
    const std::vector<juce::MemoryBlock> seeds {
        factoryCabinetBytes()[0],
        wavBytes (2, 96000.0, 3000, decayingNoise (1), 0),
        wavBytes (1, 8000.0, 200, decayingNoise (2), 8),
        wavBytes (2, 384000.0, 700, decayingNoise (3), 16),
    };

    std::mt19937 random (2024);
    int accepted = 0, refused = 0;

    for (int round = 0; round < 4000; ++round)
    {
        const auto bytes = mutate (seeds[(size_t) round % seeds.size()], random);
        juce::String error;
        const auto ir = TV::decodeIr (bytes, "fuzz.wav", error);

        if (ir == nullptr)
        {
            ASSERT_TRUE (irErrors.count (error) == 1) << round << ": " << error;
            ++refused;
            continue;
        }

        ++accepted;
        ASSERT_TRUE (ir->numChannels == 1 || ir->numChannels == 2) << round;
        ASSERT_GE (ir->sampleRate, 8000.0) << round;
        ASSERT_LE (ir->sampleRate, 384000.0) << round;
        ASSERT_GT (ir->numSamples, 0) << round;
        // At most two seconds of audio: 16000 samples at 8000 Hz.
        ASSERT_LE ((double) ir->numSamples, 2.0 * ir->sampleRate) << round;
        ASSERT_EQ (ir->channelSamples[0].size(), (size_t) ir->numSamples) << round;

        for (const auto& channel : ir->channelSamples)
            for (const auto x : channel)
                ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 64.0f) << round;
    }

    std::printf ("[ figures ] damaged WAVs: %d decoded, %d refused with a reason\n", accepted, refused);
}

TEST (TubevaneFuzz, DamagedStatesAndPresetsLoadOrLeaveTheRigAlone)
{
    ProcessorRig rig;
    auto& p = rig.p();

    // Seeds: the host state with its embedded cabinet, a rig file and an amp preset.
    const auto state = rig.save();
    const auto rigFile = rig.home->temp.folder.getChildFile ("seed.brevanrig");
    const auto ampFile = rig.home->temp.folder.getChildFile ("seed.brevanamp");
    p.requestSavePreset (rigFile, false);
    p.requestSavePreset (ampFile, true);
    // Both saves must have finished before the files are read back as seeds.
    p.waitForJobs();
    juce::MemoryBlock rigBytes, ampBytes;
    rigFile.loadFileAsData (rigBytes);
    ampFile.loadFileAsData (ampBytes);

    const std::set<juce::String> failures { "Invalid state size; previous rig retained.",
                                            "Unsupported or corrupt preset/state. Previous rig retained.",
                                            "Embedded IR is missing. Previous rig retained.",
                                            "Invalid embedded IR. Previous rig retained.",
                                            "Invalid embedded IR/hash. Previous rig retained.",
                                            "Invalid cabinet path.",
                                            "Preset missing or too large." };

    const auto isFailure = [&] (const juce::String& status) {
        // The middle of this message varies, so only its two ends are compared.
        return failures.count (status) == 1 || (status.startsWith ("Invalid value for ") && status.endsWith (". Previous rig retained."));
    };

    const auto isSuccess = [] (const juce::String& status) {
        // A missing cabinet still counts as loaded: the settings were accepted, even though the
        // impulse response is not there.
        return status.startsWith ("IR ready: ") || status.startsWith ("Missing IR: ") || status == "IR required - processed rig muted";
    };

    std::mt19937 random (77);
    int loaded = 0, refused = 0;
    const auto target = rig.home->temp.folder.getChildFile ("fuzz.brevanrig");

    for (int round = 0; round < 600; ++round)
    {
        const auto kind = round % 3;
        const auto bytes = mutate (kind == 0 ? state : kind == 1 ? rigBytes : ampBytes, random);
        // Taken afresh each round, because earlier successful loads may have changed the rig and a
        // refusal must keep the latest condition, not the initial one.
        const auto values = rig.values();
        const auto ir = p.getCurrentIr();
        // A marker that is neither a failure nor a success, so a load that reports nothing fails
        // the round instead of passing on the previous round's message.
        p.setStatusText ("-");

        if (kind == 0)
        {
            // No wait here, unlike the preset branch: the status is read as soon as this call
            // returns.
            p.setStateInformation (bytes.getData(), (int) bytes.getSize());
        }
        else
        {
            target.replaceWithData (bytes.getData(), bytes.getSize());
            p.requestLoadPreset (target, kind == 2);
            p.waitForJobs();
        }

        const auto status = p.getStatusText();

        if (isFailure (status))
        {
            ++refused;
            ASSERT_EQ (rig.values(), values) << round << ": " << status;
            ASSERT_EQ (p.getCurrentIr(), ir) << round << ": " << status;
        }
        else
        {
            ++loaded;
            ASSERT_TRUE (isSuccess (status)) << round << ": " << status;
        }

        // Rounds 0, 50 and so on to 550 also run the rig in the condition the loads left it.
        if (round % 50 == 0)
            rig.run (256);
    }

    std::printf ("[ figures ] damaged states and presets: %d loaded, %d refused with a reason\n", loaded, refused);
    // Guards against a hollow pass: if nearly all damage were accepted, the checks on refusals
    // would hardly be exercised.
    EXPECT_GT (refused, 100);
}
