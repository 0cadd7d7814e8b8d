#include "OvertonicTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace OvertonicTest;

namespace
{

/** A mono WAV file's samples and rate (empty when it cannot be read). */
std::vector<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    const std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};

    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer (1, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, false);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

/** The same audio at a higher rate, through a windowed sinc. */
std::vector<float> upsampled (const std::vector<float>& x, double from, double to)
{
    std::vector<float> y ((size_t) ((double) x.size() * to / from) - 16);
    juce::WindowedSincInterpolator interpolator;
    interpolator.process (from / to, x.data(), y.data(), (int) y.size());
    return y;
}

/** A note that starts at a time; the last one of a line has 0 Hz and marks its end. */
struct Note
{
    double start, hz;
};

/** The notes heard in the 150 ms up to a time (the tracker's window and its latency). */
template <typename Test>
bool anyHeard (const std::vector<Note>& notes, double t, const Test& test)
{
    for (size_t i = 0; i + 1 < notes.size(); ++i)
        if (notes[i].start <= t && notes[i + 1].start >= t - 0.15 && test (notes[i].hz))
            return true;

    return false;
}

struct WeakFundamentalCase
{
    const char* name;
    std::vector<float> samples;
    double fs;
    std::vector<Note> notes;
    double sensibility;
};

/** A sung line rendered at a rate after 0.3 s of zeros, with its notes. */
WeakFundamentalCase sung (const char* name, const std::vector<SungNote>& line, double fs, unsigned seed, double sensibility = 65.0)
{
    WeakFundamentalCase c { name, sungLine (line, fs, 0.3, seed).samples, fs, {}, sensibility };
    auto t = 0.3;

    for (const auto& note : line)
    {
        c.notes.push_back ({ t, note.hz });
        t += note.seconds;
    }

    c.notes.push_back ({ t, 0.0 });
    return c;
}
}

TEST (HarmonicEngine, AWeakFundamentalUnderAStrongHarmonicIsTrackedAtItsOwnPitch)
{
    // A voice whose formant sits on the second (or third) harmonic of a note dips at half (a
    // third) of its period first. The fundamental band boosted 12 dB at Q 8, as the user set it:
    // tracking an octave or a twelfth off boosts that harmonic instead of the fundamental.
    double fileRate = 0.0;
    const auto file = readWav (juce::File (OVERTONIC_TEST_DATA).getChildFile ("overtonic-octave-lock.wav"), fileRate);
    ASSERT_EQ (fileRate, 44100.0);
    ASSERT_GT (file.size(), (size_t) (3.5 * fileRate));

    // The file's alto: five legato notes, a step up a major third onto 440 Hz at 0.79 s.
    const std::vector<Note> altoNotes { { 0.30, 349.23 }, { 0.79, 440.0 }, { 1.47, 523.25 }, { 2.21, 349.23 }, { 2.93, 277.18 }, { 3.55, 0.0 } };

    const std::vector<WeakFundamentalCase> cases {
        { "alto file, 44.1 kHz", file, 44100.0, altoNotes, 65.0 },
        { "alto file, 48 kHz", upsampled (file, 44100.0, 48000.0), 48000.0, altoNotes, 65.0 },
        sung ("fourth up, formant on H2", { { 330.0, 0.5, 700.0, 1100.0 }, { 440.0, 0.7, 880.0, 2000.0 } }, 48000.0, 3),
        sung ("third up, formant on H2", { { 392.0, 0.5, 650.0, 1100.0 }, { 494.0, 0.7, 990.0, 2200.0 } }, 44100.0, 4),
        sung ("fourth up, formant on H3, 85 %", { { 220.0, 0.5, 600.0, 1000.0 }, { 294.0, 0.7, 882.0, 3100.0 } }, 44100.0, 5, 85.0),
    };

    std::printf ("F +12 dB at Q 8: tracked an octave or a twelfth off; F band's largest gain at 2 or 3 x the note; lock time of each note"
                 " (outputs the same at host blocks of 32 to 8192)\n");

    for (const auto& c : cases)
    {
        constexpr int inspected = 32;
        auto offSeconds = 0.0, wrongBoost = -100.0;
        std::vector<double> lockTimes (c.notes.size() - 1, -1.0);
        std::vector<float> reference;

        for (const auto blockSize : { inspected, 64, 256, 1024, 4096, 8192 })
        {
            EngineRig rig (c.fs);
            rig.settings.sensibility = c.sensibility;
            rig.band (fundamentalBand).gainDb = 12.0;
            rig.band (fundamentalBand).q = 8.0;

            const auto output = rig.processed (c.samples, blockSize, [&] (size_t end) {
                if (blockSize != inspected)
                    return;

                const auto t = (double) end / c.fs;
                const auto locked = rig.engine->lockedHz();

                if (rig.engine->trackingStatus() != tracking || locked <= 0.0)
                    return;

                const auto near = [locked] (double hz, double factor, double octaves) { return std::abs (std::log2 (locked / (factor * hz))) < octaves; };
                const auto heard = anyHeard (c.notes, t, [&] (double hz) { return near (hz, 1.0, 0.25); });
                const auto off = anyHeard (c.notes, t, [&] (double hz) {
                    return near (hz, 2.0, 0.1) || near (hz, 3.0, 0.1) || near (hz, 0.5, 0.1) || near (hz, 1.0 / 3.0, 0.1);
                });

                if (off && ! heard)
                    offSeconds += inspected / c.fs;

                for (size_t i = 0; i + 1 < c.notes.size(); ++i)
                {
                    if (t < c.notes[i].start || t >= c.notes[i + 1].start)
                        continue;

                    const auto& f = rig.engine->band (fundamentalBand);
                    const auto bell = designBell (c.fs, f.frequencyHz, f.q, f.gainDb);

                    for (const auto multiple : { 2.0, 3.0 })
                        wrongBoost = std::max (wrongBoost, toDb (std::abs (bellResponse (bell, multiple * c.notes[i].hz, c.fs))));

                    if (lockTimes[i] < 0.0 && near (c.notes[i].hz, 1.0, 0.1))
                        lockTimes[i] = t - c.notes[i].start;
                }
            });

            if (reference.empty())
                reference = output;
            else
                EXPECT_EQ (output, reference) << c.name << ", host blocks of " << blockSize;
        }

        std::printf ("  %-31s: %5.0f ms off, %+5.1f dB; locks after", c.name, offSeconds * 1000.0, wrongBoost);

        for (size_t i = 0; i < lockTimes.size(); ++i)
        {
            std::printf (" %.0f Hz %.0f ms%s", c.notes[i].hz, lockTimes[i] * 1000.0, i + 1 < lockTimes.size() ? "," : "\n");
            EXPECT_GE (lockTimes[i], 0.0) << c.name << ": " << c.notes[i].hz << " Hz never locked";
            EXPECT_LT (lockTimes[i], 0.2) << c.name << ": " << c.notes[i].hz << " Hz";
        }

        EXPECT_LE (offSeconds, 0.05) << c.name;
        EXPECT_LT (wrongBoost, 3.0) << c.name;
    }
}
