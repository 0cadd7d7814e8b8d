#pragma once

// Impulse responses for the tests, generated in code: WAV bytes of any shape (including broken
// ones), written to temporary folders when a test needs files.

#include "effects/reamp/tubevane/ImpulseResponse.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace TubevaneTest
{

/** Sample generator: channel, frame -> value. */
using SampleFunction = std::function<float (int channel, int frame)>;

/** A decaying noise burst, the rough shape of a cabinet response. */
inline SampleFunction decayingNoise (unsigned seed = 7, double frames = 2000.0)
{
    auto random = std::make_shared<std::mt19937> (seed);
    auto values = std::make_shared<std::vector<float>>();

    return [random, values, frames] (int channel, int frame) {
        const auto index = (size_t) (2 * frame + channel);

        while (values->size() <= index)
        {
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            const auto i = (double) (values->size() / 2);
            values->push_back (noise (*random) * (float) std::exp (-5.0 * i / frames));
        }

        return (*values)[index];
    };
}

/** WAV bytes written by JUCE's writer: PCM of the given bits, or 32-bit float with bits = 0. */
inline juce::MemoryBlock wavBytes (int channels, double rate, int frames, const SampleFunction& sample, int bits = 24)
{
    juce::MemoryBlock block;

    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, (unsigned int) channels, bits == 0 ? 32 : bits, {}, 0));

        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        juce::AudioBuffer<float> buffer (channels, std::max (1, frames));

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, sample (c, i));

        if (frames > 0)
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }

    return block;
}

/** A hand-made WAV: RIFF header, a format chunk, optional chunks before the data, and raw data
    bytes. The fields are the caller's, so any of them can be wrong on purpose. */
struct RawWav
{
    int format = 1, channels = 1, bits = 16;
    juce::uint32 rate = 48000;
    juce::MemoryBlock data;
    std::vector<std::pair<juce::String, juce::MemoryBlock>> extraChunks;
    juce::int64 declaredDataSize = -1; // -1: the data's own size

    juce::MemoryBlock bytes() const
    {
        juce::MemoryOutputStream out;
        const auto blockAlign = channels * bits / 8;
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);
        body.write ("fmt ", 4);
        body.writeInt (16);
        body.writeShort ((short) format);
        body.writeShort ((short) channels);
        body.writeInt ((int) rate);
        body.writeInt ((int) rate * blockAlign);
        body.writeShort ((short) blockAlign);
        body.writeShort ((short) bits);

        for (const auto& [id, content] : extraChunks)
        {
            body.write (id.toRawUTF8(), 4);
            body.writeInt ((int) content.getSize());
            body.write (content.getData(), content.getSize());

            if (content.getSize() % 2 == 1)
                body.writeByte (0);
        }

        body.write ("data", 4);
        body.writeInt ((int) (declaredDataSize >= 0 ? declaredDataSize : (juce::int64) data.getSize()));
        body.write (data.getData(), data.getSize());

        out.write ("RIFF", 4);
        out.writeInt ((int) body.getDataSize());
        out.write (body.getData(), body.getDataSize());
        return out.getMemoryBlock();
    }

    /** 16-bit samples from a function. */
    static juce::MemoryBlock pcm16 (int channels, int frames, const SampleFunction& sample)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out.writeShort ((short) juce::jlimit (-32768, 32767, (int) std::lround (sample (c, i) * 32767.0f)));

        return out.getMemoryBlock();
    }

    /** 32-bit float samples from a function. */
    static juce::MemoryBlock float32 (int channels, int frames, const SampleFunction& sample)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                out.writeFloat (sample (c, i));

        return out.getMemoryBlock();
    }
};

/** A new folder in the temporary folder, named at random: the test programs that ctest runs side
    by side would otherwise pick the same free name and delete each other's files. */
inline juce::File newTemporaryFolder (const juce::String& prefix)
{
    juce::File folder;

    do
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile (prefix + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    while (folder.exists());

    folder.createDirectory();
    return folder;
}

/** A temporary folder removed with the object. */
struct TemporaryFolder
{
    explicit TemporaryFolder (const juce::String& prefix = "TubevaneTest") : folder (newTemporaryFolder (prefix)) {}
    ~TemporaryFolder() { folder.deleteRecursively(); }

    const juce::File folder;

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        const auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }
};

/** A decoded response from a function, as a loaded file would give it. */
inline std::shared_ptr<const Tubevane::TV::IR> makeIr (int channels, double rate, int frames, const SampleFunction& sample,
                                                        const juce::String& name = "test.wav")
{
    juce::String error;
    auto ir = Tubevane::TV::decodeIr (wavBytes (channels, rate, frames, sample, 0), name, error);
    return ir;
}

} // namespace TubevaneTest
