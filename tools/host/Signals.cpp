/*
 * Makes test audio from short text descriptions, moves audio between files and float buffers, and
 * counts samples that are not finite. generate splits the description at colons, and the first
 * field selects the signal; the length comes last and is optional. Bad descriptions throw
 * UsageError, while files that cannot be read or written throw CommandFailure.
 */
#include "Signals.h"

#include "Arguments.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace Signals
{

namespace
{
    int samplesFor (const juce::StringArray& fields, int index, double sampleRate)
    {
        // A missing length field means one second.
        const auto seconds = fields.size() > index ? Arguments::parseDouble (fields[index], "signal length") : 1.0;

        // Written as a negated range so that NaN, which fails every comparison, is rejected too.
        if (! (seconds > 0.0 && seconds <= 3600.0))
            throw UsageError ("signal length must be between 0 and 3600 seconds");

        // At least one sample comes out: 0.00001 s at 48000 Hz is 0.48 samples, which rounds to 0
        // and is raised to 1. The impulse relies on this when it writes sample 0.
        return juce::jmax (1, juce::roundToInt (seconds * sampleRate));
    }
}

juce::AudioBuffer<float> noise (int numChannels, int numSamples, float peak, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (numChannels, numSamples);

    // Channels are filled one after another from the same generator, so they get different noise,
    // and a given seed repeats the same buffer. A draw of 0.25 becomes -0.5 times the peak.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (c, i, peak * (2.0f * random.nextFloat() - 1.0f));

    return audio;
}

juce::AudioBuffer<float> generate (const juce::String& description, double sampleRate, int numChannels)
{
    const auto fields = juce::StringArray::fromTokens (description, ":", "");
    const auto kind = fields[0];

    if (kind == "sine")
    {
        if (fields.size() < 3)
            throw UsageError ("expected sine:FREQ:DBFS[:SECONDS]");

        const auto frequency = Arguments::parseDouble (fields[1], "sine frequency");
        // The second argument is the level treated as silence. JUCE's default of -100 dB would
        // turn a -120 dB sine into zeros; here it gets a gain of 0.000001.
        const auto gain = juce::Decibels::decibelsToGain (Arguments::parseDouble (fields[2], "sine level"), -1000.0);
        juce::AudioBuffer<float> audio (numChannels, samplesFor (fields, 3, sampleRate));

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // The phase is computed from the sample index in double precision, so no rounding
            // error builds up from sample to sample.
            const auto v = (float) (gain * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

            for (int c = 0; c < numChannels; ++c)
                audio.setSample (c, i, v);
        }

        return audio;
    }

    if (kind == "impulse")
    {
        juce::AudioBuffer<float> audio (numChannels, samplesFor (fields, 1, sampleRate));
        // A new AudioBuffer's contents are undefined, so the samples after the impulse have to be
        // zeroed.
        audio.clear();

        for (int c = 0; c < numChannels; ++c)
            audio.setSample (c, 0, 1.0f);

        return audio;
    }

    if (kind == "noise")
    {
        if (fields.size() < 2)
            throw UsageError ("expected noise:DBFS[:SECONDS]");

        // The level sets the peak of the noise, not its RMS.
        const auto peak = juce::Decibels::decibelsToGain ((float) Arguments::parseDouble (fields[1], "noise level"), -1000.0f);
        return noise (numChannels, samplesFor (fields, 2, sampleRate), peak);
    }

    throw UsageError ("unknown signal \"" + description + "\" (sine, impulse or noise)");
}

juce::AudioBuffer<float> readFile (const juce::File& file, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        throw CommandFailure ("cannot read audio from " + file.getFullPathName());

    // AudioBuffer takes int sizes, so a longer file has to be refused before the casts below.
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() || reader->numChannels == 0)
        throw CommandFailure (file.getFullPathName() + " is empty or too long");

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return audio;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE opens an existing file for appending, so old contents would otherwise stay in front of
    // the new header.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        throw CommandFailure ("cannot write " + file.getFullPathName());

    // JUCE's WAV writer stores 32-bit samples as IEEE float.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) audio.getNumChannels(),
                                                                          32, {}, 0));

    // A created writer owns the stream and deletes it. If creation failed, the stream still
    // belongs to this function.
    if (writer != nullptr)
        stream.release();

    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        throw CommandFailure ("cannot write " + file.getFullPathName());
}

juce::int64 countNonFinite (const juce::AudioBuffer<float>& audio, int numSamples)
{
    // A negative numSamples means the whole buffer. Any other value must not exceed the buffer's
    // length, as the loop reads that far unchecked.
    const auto n = numSamples < 0 ? audio.getNumSamples() : numSamples;
    juce::int64 count = 0;

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const auto* data = audio.getReadPointer (c);

        for (int i = 0; i < n; ++i)
            count += std::isfinite (data[i]) ? 0 : 1;
    }

    return count;
}

} // namespace Signals
