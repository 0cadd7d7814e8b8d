/*
 * Checks how cabinet WAVs get in: by file through readIrFile, from bytes through decodeIr, by the
 * quick filter isSuitableIrFile, and then resampleIr and isNetworkPath. Inputs are built in
 * memory: RawWav makes headers whose fields can be wrong on purpose, while wavBytes and makeIr go
 * through JUCE's writer for well-formed files. Tables of cases pair an input with its expected
 * error text, where an empty text means accepted. Files are written to a TemporaryFolder, which is
 * removed when the test ends, so the tests share nothing on disk.
 */
#include "IrFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace Tubevane;
using namespace TubevaneTest;

namespace
{
const auto quiet = [] (int, int) { return 0.25f; };

// Grows a WAV to exactly totalSize by adding one chunk: 8 bytes of header plus filler. totalSize
// must be at least the plain size plus 8, or the unsigned subtraction wraps. It must also be even
// for 16-bit data, because bytes() pads an odd chunk by one byte. With 100 mono frames the plain
// file is 44 + 200 = 244 bytes, so 8388608 needs 8388356 bytes of filler.
juce::MemoryBlock withJunkUpTo (RawWav wav, size_t totalSize)
{
    const auto plain = wav.bytes().getSize();
    wav.extraChunks.push_back ({ "JUNK", juce::MemoryBlock (totalSize - plain - 8, true) });
    return wav.bytes();
}

RawWav mono16 (int frames, juce::uint32 rate = 48000)
{
    RawWav wav;
    wav.rate = rate;
    wav.data = RawWav::pcm16 (1, frames, quiet);
    return wav;
}
} // namespace

TEST (TubevaneImpulseResponse, FilesAreCheckedForNameAndSizeBeforeReading)
{
    TemporaryFolder temp;
    const auto valid = mono16 (100).bytes();

    struct Case
    {
        juce::String name;
        juce::MemoryBlock bytes;
        juce::String error; // empty: accepted
    };

    // The accepted size ends at 8388608 bytes inclusive. The case above it is 2 bytes larger, not
    // 1, since the padding rule rules out an odd total. cab.txt holds valid WAV bytes, so its name
    // alone must refuse it, and garbage.wav passes the name and size checks to fail on its
    // content.
    const Case cases[] = {
        { "tiny.wav", juce::MemoryBlock (43, true), TV::Texts::wrongFile },
        { "exact.wav", withJunkUpTo (mono16 (100), 8388608), {} },
        { "over.wav", withJunkUpTo (mono16 (100), 8388610), TV::Texts::wrongFile },
        { "cab.txt", valid, TV::Texts::wrongFile },
        { "UPPER.WAV", valid, {} },
        { "garbage.wav", juce::MemoryBlock (1000, true), TV::Texts::wrongFormat },
    };

    for (const auto& c : cases)
    {
        const auto file = temp.write (c.name, c.bytes);
        juce::String error;
        const auto ir = TV::readIrFile (file, error);
        EXPECT_EQ (ir == nullptr, c.error.isNotEmpty()) << c.name;
        EXPECT_EQ (error, c.error) << c.name;

        if (ir != nullptr)
        {
            EXPECT_EQ (ir->sourceFile, file);
            EXPECT_EQ (ir->displayName, c.name);
            // The whole file is kept and hashed, filler chunk included, not just the audio data.
            EXPECT_EQ (ir->wavBytes, c.bytes);
            EXPECT_EQ (ir->sha256, juce::SHA256 (c.bytes).toHexString());
            EXPECT_EQ (ir->sha256.length(), 64);
        }
    }

    juce::String error;
    EXPECT_EQ (TV::readIrFile (temp.folder.getChildFile ("absent.wav"), error), nullptr);
    EXPECT_EQ (error, TV::Texts::wrongFile);

    // A job asked to stop reads no further.
    error = {};
    // Only the null result is checked here, so the error text of a stopped read is left open.
    EXPECT_EQ (TV::readIrFile (temp.write ("stop.wav", valid), error, [] { return true; }), nullptr);
}

TEST (TubevaneImpulseResponse, DecodingKeepsToTheFormatLimitsAndNeverCrops)
{
    // Bits of 0 select 32-bit float, which can carry values beyond full scale. Only the first
    // frame holds the value, so a single bad sample must be enough for a refusal.
    const auto float32 = [] (int channels, double rate, int frames, float value) {
        return wavBytes (channels, rate, frames, [value] (int, int i) { return i == 0 ? value : 0.0f; }, 0);
    };

    RawWav truncated = mono16 (100);
    // 100 mono 16-bit frames are 200 bytes, so the header promises twice what follows.
    truncated.declaredDataSize = 400;

    RawWav hugeMetadata = mono16 (100);
    hugeMetadata.extraChunks.push_back ({ "bext", juce::MemoryBlock (16, true) });
    // The chunk's id starts at byte 36, after 12 bytes of RIFF header and 24 of format chunk, so
    // its size sits in bytes 40 to 43, low byte first. The patched value is 0xfffffff0, or
    // 4294967280. This holds only while bext is the first extra chunk.
    auto hugeMetadataBytes = hugeMetadata.bytes();
    // The bext chunk now claims nearly 4 GB.
    static_cast<char*> (hugeMetadataBytes.getData())[40] = (char) 0xf0;
    static_cast<char*> (hugeMetadataBytes.getData())[41] = (char) 0xff;
    static_cast<char*> (hugeMetadataBytes.getData())[42] = (char) 0xff;
    static_cast<char*> (hugeMetadataBytes.getData())[43] = (char) 0xff;

    // For these three only a header field changes and the data stays 16-bit PCM. The 12-bit header
    // also gets a block size of 1 byte, as 12 / 8 is rounded down.
    RawWav vorbis = mono16 (100);
    vorbis.format = 0x674f;
    RawWav adpcm = mono16 (100);
    adpcm.format = 2;
    RawWav twelveBit = mono16 (100);
    twelveBit.bits = 12;
    RawWav threeChannels;
    threeChannels.channels = 3;
    threeChannels.data = RawWav::pcm16 (3, 100, quiet);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String error;
    };

    // Limits are tested on both sides: 192000 frames at 96 kHz are exactly 2 seconds, and a sample
    // of exactly 64.0 still passes. The file without frames is 44 bytes long, enough for the size
    // check, so it must fail as a format error. Missing audio data and an oversized metadata chunk
    // give different texts.
    const Case cases[] = {
        { "43 bytes", juce::MemoryBlock (43, true), TV::Texts::embeddedSize },
        { "above 8 MB", juce::MemoryBlock (8388609, true), TV::Texts::embeddedSize },
        { "96 kHz, 192000 frames", wavBytes (2, 96000.0, 192000, quiet, 16), {} },
        { "96 kHz, 192001 frames", wavBytes (2, 96000.0, 192001, quiet, 16), TV::Texts::wrongFormat },
        { "8 kHz", mono16 (10, 8000).bytes(), {} },
        { "7999 Hz", mono16 (10, 7999).bytes(), TV::Texts::wrongFormat },
        { "384 kHz", mono16 (10, 384000).bytes(), {} },
        { "384001 Hz", mono16 (10, 384001).bytes(), TV::Texts::wrongFormat },
        { "no frames", mono16 (0).bytes(), TV::Texts::wrongFormat },
        { "three channels", threeChannels.bytes(), TV::Texts::wrongFormat },
        { "sample 64.0", float32 (1, 48000.0, 10, 64.0f), {} },
        { "sample -64.0", float32 (1, 48000.0, 10, -64.0f), {} },
        { "sample 64.5", float32 (1, 48000.0, 10, 64.5f), TV::Texts::unsafeSamples },
        { "NaN sample", float32 (2, 48000.0, 10, std::numeric_limits<float>::quiet_NaN()), TV::Texts::unsafeSamples },
        { "infinite sample", float32 (1, 48000.0, 10, std::numeric_limits<float>::infinity()), TV::Texts::unsafeSamples },
        { "data cut short", truncated.bytes(), TV::Texts::decodingFailed },
        { "metadata claiming 4 GB", hugeMetadataBytes, TV::Texts::wrongFormat },
        { "Vorbis inside WAV", vorbis.bytes(), TV::Texts::wrongFormat },
        { "ADPCM", adpcm.bytes(), TV::Texts::wrongFormat },
        { "12-bit", twelveBit.bytes(), TV::Texts::wrongFormat },
        { "not RIFF", juce::MemoryBlock ("RIFX0000WAVEfmt 0000000000000000000000000000000000000000", 56), TV::Texts::wrongFormat },
        { "8-bit", wavBytes (1, 48000.0, 10, quiet, 8), {} },
        { "32-bit float", float32 (2, 44100.0, 10, 0.5f), {} },
    };

    for (const auto& c : cases)
    {
        // Declared inside the loop so that no text from an earlier case can satisfy the
        // comparison.
        juce::String error;
        const auto ir = TV::decodeIr (c.bytes, "embedded", error);
        EXPECT_EQ (ir == nullptr, c.error.isNotEmpty()) << c.what;
        EXPECT_EQ (error, c.error) << c.what;
    }

    // The 192000 frames were all kept.
    juce::String error;
    const auto full = TV::decodeIr (wavBytes (2, 96000.0, 192000, quiet, 16), "x", error);
    ASSERT_NE (full, nullptr);
    EXPECT_EQ (full->numSamples, 192000);
    EXPECT_EQ (full->channelSamples[1].size(), 192000u);
    EXPECT_EQ (full->sampleRate, 96000.0);
    EXPECT_EQ (full->numChannels, 2);
}

TEST (TubevaneImpulseResponse, MonoFillsBothChannelsAndStereoKeepsItsOwn)
{
    const auto mono = makeIr (1, 48000.0, 300, decayingNoise (3));
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (mono->numChannels, 1);
    EXPECT_EQ (mono->channelSamples[0], mono->channelSamples[1]);
    EXPECT_EQ (mono->channelSamples[0].size(), 300u);

    const auto stereo = makeIr (2, 48000.0, 300, decayingNoise (4));
    ASSERT_NE (stereo, nullptr);
    EXPECT_NE (stereo->channelSamples[0], stereo->channelSamples[1]);
    // A new generator with the same seed repeats the same values, here the one at index 2 * 5 + 1
    // = 11. Exact equality is fair because makeIr stores 32-bit floats.
    EXPECT_EQ (stereo->channelSamples[1][5], decayingNoise (4) (1, 5));
}

TEST (TubevaneImpulseResponse, ResamplingKeepsTheOverallGainAndTheTone)
{
    struct Case
    {
        double from, to;
        int frames;
    };

    // Apart from the single frame, each response lasts 0.1 seconds, whatever its rate.
    const Case cases[] = { { 44100.0, 48000.0, 4410 }, { 44100.0, 48000.0, 1 }, { 96000.0, 48000.0, 9600 },
                           { 384000.0, 48000.0, 38400 }, { 8000.0, 48000.0, 800 }, { 48000.0, 44100.0, 4800 } };

    for (const auto& c : cases)
    {
        // A decaying 1 kHz tone with a DC part: its tap sum and its level must survive.
        const auto ir = makeIr (2, c.from, c.frames, [&] (int channel, int i) {
            const auto t = i / c.from;
            // The second channel is inverted and halved, so swapped or mixed channels would show
            // in the sums.
            return (float) ((0.3 + 0.5 * std::sin (6.283185307179586 * 1000.0 * t)) * std::exp (-20.0 * t)) * (channel == 0 ? 1.0f : -0.5f);
        });
        ASSERT_NE (ir, nullptr);

        const auto out = TV::resampleIr (*ir, c.to);
        // 4410 frames from 44.1 to 48 kHz give 4459 * 48000 / 44100 = 4853.33, so 4854; a single
        // frame gives 55.
        const auto expectedLength = (size_t) std::ceil ((c.frames + 49) * c.to / c.from);
        EXPECT_EQ (out[0].size(), expectedLength) << c.from << " -> " << c.to;
        EXPECT_EQ (out[1].size(), expectedLength);
        EXPECT_EQ ((int) expectedLength, TV::resampledLength (c.frames, c.to / c.from));

        if (c.frames < 100)
            continue;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            // The 0.0 start value makes the sum run in double. Equal sums mean equal gain at DC,
            // so going from 44.1 to 48 kHz each tap shrinks to about 0.919 of its level.
            const auto sumIn = std::accumulate (ir->channelSamples[ch].begin(), ir->channelSamples[ch].end(), 0.0);
            const auto sumOut = std::accumulate (out[ch].begin(), out[ch].end(), 0.0);
            EXPECT_NEAR (sumOut / sumIn, 1.0, 0.003) << c.from << " -> " << c.to << " channel " << ch;
        }

        // The tone's amplitude per sample is the same at the new rate, once scaled by the ratio.
        const auto toneAt = [] (const std::vector<float>& v, double rate) {
            // Correlates with 1 kHz between 5 and 30 ms, at 48 kHz samples 240 to 1439. Taking the
            // magnitude of both parts ignores phase, so a small shift in time hardly matters.
            double re = 0.0, im = 0.0;
            const auto from = (int) (0.005 * rate), to = std::min ((int) v.size(), (int) (0.03 * rate));

            for (int i = from; i < to; ++i)
            {
                const auto phase = 6.283185307179586 * 1000.0 * i / rate;
                re += v[(size_t) i] * std::cos (phase);
                im += v[(size_t) i] * std::sin (phase);
            }

            return 2.0 * std::hypot (re, im) / std::max (1, to - from);
        };

        if (c.frames / c.from >= 0.03)
        {
            EXPECT_NEAR (toneAt (out[0], c.to) * (c.to / c.from) / toneAt (ir->channelSamples[0], c.from), 1.0, 0.01) << c.from << " -> " << c.to;
        }
    }

    // A response at the host's rate passes unchanged, the 44.1 -> 48 kHz length rule.
    const auto same = makeIr (2, 48000.0, 777, decayingNoise (9));
    // The extra 49 frames do not apply at equal rates: 777 frames stay 777.
    const auto copy = TV::resampleIr (*same, 48000.0);
    EXPECT_EQ (copy[0], same->channelSamples[0]);
    EXPECT_EQ (copy[1], same->channelSamples[1]);

    // None of these lengths lands on a whole number, where a rounding error in the ratio could
    // lift the result by one.
    for (const auto n : { 1, 100, 4410, 22050, 88200 })
        EXPECT_EQ (TV::resampledLength (n, 48000.0 / 44100.0), (int) std::ceil ((n + 49) * 48000.0 / 44100.0));
}

TEST (TubevaneImpulseResponse, TheBrowserOffersOnlyUsableWavFiles)
{
    TemporaryFolder temp;
    RawWav threeChannels;
    threeChannels.channels = 3;
    threeChannels.data = RawWav::pcm16 (3, 10, quiet);

    // The two-second limit holds here too: 88200 frames at 44.1 kHz pass and one more fails,
    // though both files are far below 8 MB. d.aif has valid WAV content, so only its extension
    // counts against it.
    EXPECT_TRUE (TV::isSuitableIrFile (temp.write ("a.wav", mono16 (10).bytes())));
    EXPECT_TRUE (TV::isSuitableIrFile (temp.write ("b.Wav", wavBytes (2, 44100.0, 88200, quiet))));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.write ("c.wav", wavBytes (2, 44100.0, 88201, quiet))));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.write ("d.aif", mono16 (10).bytes())));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.write ("e.wav", threeChannels.bytes())));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.write ("f.wav", juce::MemoryBlock (43, true))));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.write ("g.wav", juce::MemoryBlock (500, true))));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.folder.getChildFile ("absent.wav")));
    EXPECT_FALSE (TV::isSuitableIrFile (temp.folder));
}

TEST (TubevaneImpulseResponse, NetworkPathsAreRecognised)
{
    // Two leading separators of either kind mark a network path, even mixed or after a space. A
    // single one, as in "/", is local.
    for (const auto* path : { "\\\\server\\share\\cab.wav", "//server/share/cab.wav", "\\\\?\\UNC\\server\\cab.wav",
                              "\\\\.\\pipe\\x", " //server/x.wav", "/\\server\\x.wav" })
        EXPECT_TRUE (TV::isNetworkPath (path)) << path;

    for (const auto* path : { "/home/user/cab.wav", "C:\\IRs\\cab.wav", "cab.wav", "", "/" })
        EXPECT_FALSE (TV::isNetworkPath (path)) << path;
}
