/*
 * Feeds generated tones, noise and silence through a pitch-tracking bank of bell filters and
 * checks which pitch it locks to, what gain the bands apply and what reaches the output. A typical
 * test builds an EngineRig, writes its settings, runs a signal through it block by block, then
 * compares the audio with the untouched input or reads the values published to the display. run
 * works in place on the vectors it is given, while processed returns the output and leaves its
 * input alone. Where timing matters, a callback receives the end position of the block just
 * finished, so times are as fine as the block size. Some tests call the engine or the filter
 * design functions directly. The printed tables are for reading; the EXPECT and ASSERT lines
 * decide the result.
 */
#include "OvertonicTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using namespace OvertonicTest;

namespace
{
/** The published applied gain of a band. */
float publishedGain (const EngineRig& rig, int band) { return rig.display->bands[(size_t) band].gainDb.load(); }

// Indexes into the bands in rising frequency. With a fundamental of 110 Hz, 0 sits at 55 Hz, 1 at
// 73.3 Hz and 2 on the fundamental itself; from there on index n sits on harmonic n - 1, so 8 is
// 770 Hz.
constexpr int S2 = 0, S1 = 1, F = 2, H2 = 3, H3 = 4, H7 = 8, H8 = 9;
}

TEST (HarmonicEngine, WithoutAPitchTheOutputIsTheInput)
{
    // Noise, silence and a tone under the gate carry no pitch: every boost stays at 0 dB.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    std::vector<float> noise (96000);

    for (auto& x : noise)
        x = uniform (random);

    const auto quiet = sine (220.0, 48000.0, 1.0, 1.0e-4);

    for (const auto* input : std::array<const std::vector<float>*, 2> { &noise, &quiet })
    {
        EngineRig rig;

        // The settings are chosen so that an active band would change the samples. The noise,
        // uniform in +-0.3, has a mean square of 0.03 or about -15 dB, far above the -60 dB
        // threshold, so a reduction would show as clearly as the 12 dB boost.
        for (auto& b : rig.settings.bands)
        {
            b.gainDb = 12.0;
            b.dynamics = true;
            b.thresholdDb = -60.0;
        }

        auto left = *input, right = *input;
        // The reversed copy gives the two channels different samples, so swapped or mixed channels
        // would fail the comparisons below.
        std::reverse (right.begin(), right.end());
        const auto dryRight = right;
        // 333 divides neither signal length, so the run also has to handle a remainder shorter
        // than a full block.
        rig.run (left, &right, nullptr, 333);
        EXPECT_EQ (rig.engine->lockedHz(), 0.0);
        // Compared exactly, not within a tolerance: without a pitch the filters must not even add
        // rounding errors.
        EXPECT_EQ (left, *input);
        EXPECT_EQ (right, dryRight);
    }
}

TEST (HarmonicEngine, PlacesTheBandsOnMultiplesOfTheFundamental)
{
    EngineRig rig;
    // A vibrato depth of 0 cents makes the 5.5 Hz rate irrelevant, so the true fundamental stays
    // at 110 Hz throughout.
    const auto voiceTone = voice (110.0, rig.fs, 1.0, 5.5, 0.0);
    rig.processed (voiceTone.samples);

    const auto f0 = (double) rig.display->fundamentalHz.load();
    EXPECT_NEAR (f0, 110.0, 0.1);
    EXPECT_EQ (rig.display->trackingStatus.load(), (int) tracking);

    // The multiples of 110 Hz in band order: 1/2, 2/3, then 1 to 8.
    const double expected[] = { 55.0, 73.333, 110.0, 220.0, 330.0, 440.0, 550.0, 660.0, 770.0, 880.0 };

    for (int band = 0; band < numBands; ++band)
    {
        const auto& d = rig.display->bands[(size_t) band];
        // The target is held against the true multiple and the running frequency against the
        // target, each to 0.1 %. The glide from the starting pitch must therefore be over by the
        // end of the second.
        EXPECT_NEAR (d.targetHz.load(), expected[band], expected[band] * 1.0e-3) << bandName (band);
        EXPECT_NEAR (d.frequencyHz.load(), d.targetHz.load(), 1.0e-3 * expected[band]) << bandName (band);
        EXPECT_TRUE (d.engaged.load()) << bandName (band);
    }
}

TEST (HarmonicEngine, AFundamentalBoostRaisesItsComponentAndLeavesTheOthers)
{
    // Harmonics of 110 Hz with a quiet component between F and H2 at 165 Hz.
    const auto fs = 48000.0;
    const auto input = mix (harmonicTone (110.0, fs, 3.0, 8, 0.08), sine (165.0, fs, 3.0, 0.01));

    struct Case { double q; double maxAt165; };
    std::printf ("F band +6 dB on a 110 Hz tone: gain at 110 / 165 / 220 Hz, settling of the applied gain\n");

    for (const auto& c : { Case { 8.0, 0.5 }, Case { 1.0, 4.0 } })
    {
        EngineRig rig;
        rig.band (F).q = c.q;
        auto output = input;
        // The first second runs with the gain still at its default, which gives the tracker time
        // to lock. The settling time measured afterwards is then that of the gain alone, not of
        // finding the pitch.
        const auto change = (size_t) fs;  // the boost arrives one second in
        // Stays at -1 if the gain never gets to 5.5 dB. The check for a value above 0 catches
        // that; the 40 ms limit alone would let -1 pass.
        auto settledAt = -1.0;
        std::vector<float> first (output.begin(), output.begin() + (long) change), rest (output.begin() + (long) change, output.end());
        rig.run (first, nullptr, nullptr, 64);
        rig.band (F).gainDb = 6.0;
        // The end position counts from the start of this second run, so 0 is the moment the boost
        // arrives.
        rig.run (rest, nullptr, nullptr, 64, [&] (size_t end) {
            if (settledAt < 0.0 && publishedGain (rig, F) >= 5.5f)
                settledAt = (double) end / fs;
        });
        output = concat (first, rest);

        // Measured from half a second after the boost, well past its settling, to half a second
        // before the signal ends.
        const auto from = (size_t) (1.5 * fs), to = (size_t) (2.5 * fs);
        const auto at110 = gainAt (input, output, 110.0, fs, from, to);
        const auto at165 = gainAt (input, output, 165.0, fs, from, to);
        const auto at220 = gainAt (input, output, 220.0, fs, from, to);
        const auto before = gainAt (input, output, 110.0, fs, (size_t) (0.4 * fs), change);
        std::printf ("  Q %4.1f: %+5.2f / %+5.2f / %+5.2f dB (before the boost %+5.2f dB), within 0.5 dB of +6 after %.1f ms\n", c.q,
                     at110, at165, at220, before, settledAt * 1000.0);

        EXPECT_NEAR (at110, 6.0, 0.2) << c.q;
        EXPECT_NEAR (before, 0.0, 0.05) << c.q;
        EXPECT_LT (std::abs (at165), c.maxAt165) << c.q;
        EXPECT_GT (settledAt, 0.0);
        EXPECT_LT (settledAt * 1000.0, 40.0) << "tens of milliseconds";
    }
}

TEST (HarmonicEngine, EachBandBoostsItsOwnHarmonic)
{
    // A 110 Hz vowel with quiet probes where the undertone bands sit.
    const auto fs = 48000.0;
    const auto input = mix (mix (harmonicTone (110.0, fs, 2.5, 8, 0.05), sine (55.0, fs, 2.5, 0.002)), sine (110.0 * 2.0 / 3.0, fs, 2.5, 0.002));
    const auto from = (size_t) (1.2 * fs), to = input.size();

    std::printf ("+9 dB on one band at Q 8 (rows), gain in dB at each band's frequency (columns)\n        ");

    for (int band = 0; band < numBands; ++band)
        std::printf ("%7s", bandName (band).toRawUTF8());

    std::printf ("\n");

    for (int boosted = 0; boosted < numBands; ++boosted)
    {
        EngineRig rig;
        rig.band (boosted).gainDb = 9.0;
        rig.band (boosted).q = 8.0;
        const auto output = rig.processed (input);
        const auto& state = rig.engine->band (boosted);
        // The reference is built from the engine's own frequency, Q and gain at the end of the
        // run, so a small error of the tracked pitch moves the expected skirt along with the real
        // one. At the boosted band itself the full 9 dB is demanded instead.
        const auto bell = designBell (fs, state.frequencyHz, state.q, state.gainDb);
        std::printf ("  %-4s ", bandName (boosted).toRawUTF8());

        for (int band = 0; band < numBands; ++band)
        {
            // The boost lands on its own harmonic; elsewhere the output follows the bell's skirt.
            const auto hz = 110.0 * bandMultiples[(size_t) band];
            const auto gain = gainAt (input, output, hz, fs, from, to);
            std::printf ("%+7.2f", gain);
            EXPECT_NEAR (gain, band == boosted ? 9.0 : toDb (std::abs (bellResponse (bell, hz, fs))), 0.05) << bandName (boosted) << " at " << bandName (band);

            // Direct neighbours are exempt because the upper harmonics lie close together: H7 and
            // H8 are a ratio of 8/7 apart, where the skirt of a Q 8 bell still reaches. From two
            // bands away the change must stay under 0.5 dB.
            if (std::abs (band - boosted) > 1)
            {
                EXPECT_LT (std::abs (gain), 0.5) << bandName (boosted) << " at " << bandName (band);
            }
        }

        std::printf ("\n");
    }
}

TEST (HarmonicEngine, FollowsASungVowelWithVibratoAndABassLine)
{
    const auto fs = 48000.0;

    // Voices with F boosted by 6 dB: the tracked F0 against the true one once locked, and the
    // gain the F band gives the moving fundamental. The 128 ms analysis window averages much of
    // a vibrato cycle, so the track follows the vibrato late and shallow while the bell's width
    // keeps the fundamental inside the boost.
    struct Voice { const char* name; double hz; double vibratoCents; };
    std::printf ("voice-like tones (5.5 Hz vibrato), F +6 dB: lock time; cents off the true F0 and off the centre pitch (mean |error|, worst);"
                 " gain on the fundamental (mean, least)\n");

    for (const auto& v : { Voice { "bass 98 Hz", 98.0, 40.0 }, Voice { "tenor 220 Hz", 220.0, 50.0 }, Voice { "soprano 660 Hz", 660.0, 70.0 } })
    {
        EngineRig rig;
        rig.band (F).gainDb = 6.0;
        const auto tone = voice (v.hz, fs, 3.0, 5.5, v.vibratoCents);
        auto signal = tone.samples;
        auto lockedAt = -1.0, sum = 0.0, worst = 0.0, centreSum = 0.0, centreWorst = 0.0, gainSum = 0.0, leastGain = 100.0;
        int count = 0;

        rig.run (signal, nullptr, nullptr, 64, [&] (size_t end) {
            // Blocks before the lock have no tracked pitch to compare.
            if (rig.engine->lockedHz() <= 0.0)
                return;

            if (lockedAt < 0.0)
                lockedAt = (double) end / fs;

            // The first 0.3 s after the lock are left out, so the band's glide from its starting
            // frequency to the new pitch does not count as tracking error.
            if ((double) end / fs < lockedAt + 0.3)
                return;

            // end is one past the last sample of the block, hence the true pitch is read at end -
            // 1.
            const auto truth = tone.f0[end - 1];
            const auto error = std::abs (cents (rig.engine->smoothedHz(), truth));
            const auto centre = std::abs (cents (rig.engine->smoothedHz(), v.hz));
            const auto& f = rig.engine->band (F);
            // Evaluates the band's present bell at the true pitch rather than measuring the audio,
            // which gives a gain for every block although the fundamental keeps moving.
            const auto gain = toDb (std::abs (bellResponse (designBell (fs, f.frequencyHz, f.q, f.gainDb), truth, fs)));
            sum += error;
            worst = std::max (worst, error);
            centreSum += centre;
            centreWorst = std::max (centreWorst, centre);
            gainSum += gain;
            leastGain = std::min (leastGain, gain);
            ++count;
        });

        // Must stop the test here if no block was counted, since the averages below divide by
        // count.
        ASSERT_GT (count, 0) << v.name;
        std::printf ("  %-15s locked after %5.1f ms; %5.1f / %5.1f cents off the F0, %5.1f / %5.1f off the centre (vibrato +-%.0f); %+5.2f / %+5.2f dB\n",
                     v.name, lockedAt * 1000.0, sum / count, worst, centreSum / count, centreWorst, v.vibratoCents, gainSum / count, leastGain);
        // Leaves 32 ms beyond the 128 ms analysis window, in which the second, confirming result
        // has to arrive.
        EXPECT_LT (lockedAt, 0.16) << v.name;
        // The limits grow with the vibrato depth. For the bass at 40 cents the mean error must
        // stay under 36 cents and the worst under 72; a track swinging fully the opposite way
        // would be off by 80.
        EXPECT_LT (sum / count, 0.9 * v.vibratoCents) << v.name;
        EXPECT_LT (worst, 1.8 * v.vibratoCents) << v.name;
        EXPECT_GT (gainSum / count, 5.7) << v.name;
        EXPECT_GT (leastGain, 5.0) << v.name;
        EXPECT_EQ (rig.engine->trackingStatus(), (int) tracking) << v.name;
    }

    // A bass line: how long each new note takes to be followed, and how close the end of it is.
    const std::vector<std::pair<double, double>> notes { { 41.2, 0.6 }, { 55.0, 0.6 }, { 73.42, 0.6 }, { 98.0, 0.6 }, { 65.41, 0.6 }, { 49.0, 0.6 } };
    // The notes rise in four steps and then fall in two, so the tracker has to let go of a pitch
    // in both directions.
    const auto line = bassLine (notes, fs);
    EngineRig rig;
    auto signal = line.samples;
    // One slot for each block of 64 samples, holding the smoothed pitch at the block's end, or 0
    // while there is no lock. The extra slot leaves room for a partial last block.
    std::vector<double> tracked (signal.size() / 64 + 1);
    rig.run (signal, nullptr, nullptr, 64, [&] (size_t end) { tracked[(end - 1) / 64] = rig.engine->lockedHz() > 0.0 ? rig.engine->smoothedHz() : 0.0; });

    std::printf ("plucked bass line: note, time until the F band is within 20 cents, cents off at the note's end\n");
    size_t start = 0;

    for (const auto& [hz, seconds] : notes)
    {
        const auto end = start + (size_t) (seconds * fs);
        auto settled = -1.0;

        // Looks for the first block within 20 cents. The time counts from the note's start to the
        // start of that block, while the pitch was read at its end, so it can read up to 64
        // samples, 1.3 ms, short. It does not ask that the pitch stays there; the 3 cent check at
        // the note's end covers that.
        for (auto n = start; n < end; n += 64)
        {
            const auto t = tracked[n / 64];

            // The test for t above 0 comes first because 0 marks a missing lock and has no
            // distance in cents.
            if (t > 0.0 && std::abs (cents (t, hz)) < 20.0)
            {
                settled = (double) (n - start) / fs;
                break;
            }
        }

        const auto last = tracked[(end - 1) / 64];
        std::printf ("  %6.2f Hz: %6.1f ms, %+5.1f cents\n", hz, settled * 1000.0, cents (last, hz));
        // settled is -1 if the note was never followed. That would satisfy the 0.3 s limit, so
        // this line is the one that rejects it.
        EXPECT_GE (settled, 0.0) << hz;
        EXPECT_LT (settled, 0.3) << hz;
        EXPECT_LT (std::abs (cents (last, hz)), 3.0) << hz;
        start = end;
    }
}

TEST (HarmonicEngine, KeepsTheFundamentalBandOnAGlide)
{
    // A sawtooth gliding 110 -> 220 Hz over 2 s, with F boosted as a user would. The track lags
    // the glide by what the analysis window looks back (its older half decides the period).
    const auto fs = 48000.0;
    // One octave in 2 s is 600 cents a second on average, so the 100 cents allowed below
    // correspond to a lag of about 167 ms.
    const auto glide = sawGlide (110.0, 220.0, fs, 2.0);
    EngineRig rig;
    rig.band (F).gainDb = 6.0;
    auto signal = glide.samples;
    std::printf ("saw glide 110 -> 220 Hz in 2 s, F +6 dB:  time   true F0  tracked F0   F band   cents   F gain at the true F0\n");
    auto worst = 0.0, leastGain = 100.0;
    size_t nextRow = 0;

    rig.run (signal, nullptr, nullptr, 64, [&] (size_t end) {
        const auto t = (double) end / fs;
        const auto truth = glide.f0[end - 1];
        const auto tracked = (double) rig.display->fundamentalHz.load();
        const auto& f = rig.engine->band (F);
        const auto gain = toDb (std::abs (bellResponse (designBell (fs, f.frequencyHz, f.q, f.gainDb), truth, fs)));

        if (tracked > 0.0 && t >= 0.3)
        {
            worst = std::max (worst, std::abs (cents (tracked, truth)));
            leastGain = std::min (leastGain, gain);
            // The F band has to run at the published pitch itself, to within 0.02 Hz at 200 Hz.
            // The lag measured here is therefore that of the track, with no further delay between
            // the track and the filter.
            EXPECT_NEAR (f.frequencyHz, tracked, tracked * 1.0e-4);
        }

        // Starting at 0 makes the first block print a row; after that a row follows every 9600
        // samples.
        if (end >= nextRow)
        {
            std::printf ("                                          %5.2f s  %7.2f  %9.2f  %7.2f  %+6.1f   %+5.2f dB\n", t, truth, tracked, f.frequencyHz,
                         tracked > 0.0 ? cents (tracked, truth) : 0.0, gain);
            nextRow += (size_t) (0.2 * fs);
        }
    });

    std::printf ("  from 0.3 s: worst lag %.1f cents, least F gain on the fundamental %+.2f dB\n", worst, leastGain);
    EXPECT_LT (worst, 100.0);
    EXPECT_GT (leastGain, 5.5);
    // Also guards the two limits above: without any tracked block, worst would still be 0 and
    // leastGain 100, and both would pass.
    EXPECT_EQ (rig.engine->trackingStatus(), (int) tracking);
}

TEST (HarmonicEngine, AcceptsANewPitchOnlyFromTwoConfidentResultsInARow)
{
    // Steps are handed straight to the engine as analysis results, without audio. Pitch,
    // confidence and level are therefore exact, and no time passes between them.
    struct Step { double hz; double confidence; double level; };
    struct Case { const char* name; std::vector<Step> steps; double sensibility; double lockedHz; int status; };

    // The table brackets each limit. For a new pitch, 220 and 221 Hz are 0.007 octave apart and
    // agree, while 220 and 230 are 0.064 apart and do not. Next to an existing lock the tolerance
    // is wider: 231 Hz, 0.070 octave away, is taken even at a confidence of 0.1, while 233 Hz,
    // 0.083 away, counts as new and needs its own confident pair. When a pair agrees, the lock
    // takes the second value, 221, and not an average.
    const std::vector<Case> cases {
        { "two confident results agree", { { 220, 0.85, 0.1 }, { 221, 0.83, 0.1 } }, 65.0, 221.0, tracking },
        { "one result is not enough", { { 220, 0.99, 0.1 } }, 65.0, 0.0, searching },
        { "below 0.8205 at 65 %", { { 220, 0.82, 0.1 }, { 220, 0.82, 0.1 } }, 65.0, 0.0, searching },
        { "0.75 passes at 100 %", { { 220, 0.75, 0.1 }, { 220, 0.75, 0.1 } }, 100.0, 220.0, tracking },
        { "more than 0.06 octave apart", { { 220, 0.9, 0.1 }, { 230, 0.9, 0.1 } }, 65.0, 0.0, searching },
        { "a weak result between breaks the pair", { { 220, 0.9, 0.1 }, { 220, 0.5, 0.1 }, { 220, 0.9, 0.1 } }, 65.0, 0.0, searching },
        { "no pitch breaks the pair", { { 220, 0.9, 0.1 }, { 0, 0, 0.1 }, { 220, 0.9, 0.1 } }, 65.0, 0.0, searching },
        { "near a fresh lock, any confidence", { { 220, 0.9, 0.1 }, { 220, 0.9, 0.1 }, { 231, 0.1, 0.1 } }, 65.0, 231.0, tracking },
        { "0.08 octave from the lock is new", { { 220, 0.9, 0.1 }, { 220, 0.9, 0.1 }, { 233, 0.1, 0.1 } }, 65.0, 220.0, tracking },
        { "silence before any lock", { { 0, 0, 1.0e-6 } }, 65.0, 0.0, noSignal },
        { "a quiet window before any lock", { { 0, 0, 1.0e-4 } }, 65.0, 0.0, searching },
        { "no pitch after a lock keeps it", { { 220, 0.9, 0.1 }, { 220, 0.9, 0.1 }, { 0, 0, 0.0 } }, 65.0, 220.0, tracking },
    };

    for (const auto& c : cases)
    {
        // A new engine for each case, because both the lock and a result waiting for its partner
        // carry over from one call to the next.
        HarmonicEngine engine;
        engine.prepare (48000.0);

        for (const auto& s : c.steps)
            engine.acceptResult ({ s.hz, s.confidence, s.level }, c.sensibility);

        // Exact equality holds because the lock takes over the pitch of the accepted result
        // unchanged.
        EXPECT_EQ (engine.lockedHz(), c.lockedHz) << c.name;
        EXPECT_EQ (engine.trackingStatus(), c.status) << c.name;
    }
}

TEST (HarmonicEngine, StatusReadsHeldThenNoSignalAndTheBandsFadeOut)
{
    EngineRig rig;
    rig.band (F).gainDb = 8.0;
    rig.processed (voice (150.0, rig.fs, 1.0, 5.5, 0.0).samples, 64);
    ASSERT_EQ (rig.engine->trackingStatus(), (int) tracking);
    ASSERT_NEAR (publishedGain (rig, F), 8.0, 0.05);

    // Silence from here. The analysis window still holds the tone for a while; once results stop
    // being accepted the status reads held after 35 ms and no signal after 250 ms.
    auto heldAt = -1.0, goneAt = -1.0, lastAccepted = 0.0;
    // The counter tells when a result was accepted: whenever it differs from the last value seen,
    // that block's end becomes the new origin for the held and no-signal times.
    auto accepted = rig.engine->acceptedResults();
    std::vector<float> silence ((size_t) (0.8 * rig.fs));
    rig.processed (silence, 16, [&] (size_t end) {
        const auto t = (double) end / rig.fs;
        const auto status = rig.display->trackingStatus.load();

        if (rig.engine->acceptedResults() != accepted)
        {
            accepted = rig.engine->acceptedResults();
            lastAccepted = t;
        }

        if (heldAt < 0.0 && status == held)
            heldAt = t;

        if (goneAt < 0.0 && status == noSignal)
            goneAt = t;
    });

    std::printf ("after the tone stops: last accepted result after %.1f ms, held %.1f ms and no signal %.1f ms after it\n",
                 lastAccepted * 1000.0, (heldAt - lastAccepted) * 1000.0, (goneAt - lastAccepted) * 1000.0);
    EXPECT_GT (lastAccepted, 0.0);
    // The tolerance is half a millisecond plus one block of 16 samples, about 0.83 ms in all,
    // since a change of status is noticed at the end of a block.
    EXPECT_NEAR (heldAt - lastAccepted, 0.035, 0.0005 + 16.0 / rig.fs);
    EXPECT_NEAR (goneAt - lastAccepted, 0.25, 0.0005 + 16.0 / rig.fs);

    // The gains have faded to 0 dB; the bands stay where they were.
    EXPECT_LT (std::abs (publishedGain (rig, F)), 0.01);
    EXPECT_NEAR (rig.display->bands[(size_t) F].frequencyHz.load(), 150.0, 0.2);
    EXPECT_FALSE (rig.display->bands[(size_t) F].engaged.load());
    // The last pitch stays published although the signal is gone. The fresh engines below, which
    // never had a lock, publish 0 instead.
    EXPECT_GT (rig.display->fundamentalHz.load(), 0.0f);

    // A fresh engine on silence says "No signal"; on a tone under the gate, "Searching".
    for (const auto& [level, status] : { std::pair { 0.0, (int) noSignal }, std::pair { 1.0e-4, (int) searching } })
    {
        EngineRig fresh;
        fresh.processed (sine (300.0, fresh.fs, 0.3, level));
        EXPECT_EQ (fresh.display->trackingStatus.load(), status) << level;
        EXPECT_EQ (fresh.display->fundamentalHz.load(), 0.0f);
    }
}

TEST (HarmonicEngine, DynamicsReduceByTheRatioAndNeverMoreThan24Decibels)
{
    // A 440 Hz sine of amplitude 0.5 has a mean square of -9.03 dB in the F band. A second of
    // silence first lets the smoothed ratio and threshold reach their settings.
    const auto fs = 48000.0;
    const auto input = concat (std::vector<float> ((size_t) fs), sine (440.0, fs, 1.5, 0.5));
    const auto level = 10.0 * std::log10 (0.125);

    struct Case { double ratio; double overDb; double expected; };
    std::printf ("F band dynamics on a 440 Hz sine: ratio, dB over threshold -> published reduction, measured gain at 440 Hz\n");

    // The expected reduction is the excess times (1 - 1/ratio): 10 dB over at 20:1 gives 9.5, 8 dB
    // over at 4:1 gives 6, and 1:1 gives nothing however loud the tone. The last case puts the
    // threshold at -60 dB; 50.97 dB over at 20:1 would come to 48.4 dB and is capped at 24.
    for (const auto& c : { Case { 20.0, 10.0, 9.5 }, Case { 2.0, 10.0, 5.0 }, Case { 4.0, 8.0, 6.0 }, Case { 1.0, 40.0, 0.0 },
                           Case { 20.0, 50.97, 24.0 } })
    {
        EngineRig rig;
        auto& f = rig.band (F);
        f.dynamics = true;
        f.ratio = c.ratio;
        f.thresholdDb = level - c.overDb;
        auto sum = 0.0;
        auto blocks = 0;
        auto most = 0.0f;

        const auto output = rig.processed (input, 256, [&] (size_t end) {
            const auto r = rig.display->bands[(size_t) F].reductionDb.load();
            // Taken over the whole run, attack included, so the 24 dB cap must also hold while the
            // reduction is still moving and not just in the settled average.
            most = std::max (most, r);

            // Averages the last half second, which starts one second after the tone does, when
            // lock and level detection have settled.
            if ((double) end / fs > 2.0)
            {
                sum += r;
                ++blocks;
            }
        });

        const auto reduction = sum / blocks;
        // Checks the audio independently of the published number: at the band's centre the
        // reduction must appear in full, as a gain of the opposite sign.
        const auto gain = gainAt (input, output, 440.0, fs, (size_t) (2.0 * fs), output.size());
        std::printf ("  %5.1f:1, %5.2f dB over -> %5.2f dB (most %5.2f), output %+6.2f dB\n", c.ratio, c.overDb, reduction, most, gain);
        EXPECT_NEAR (reduction, c.expected, 0.15) << c.ratio;
        EXPECT_NEAR (gain, -c.expected, 0.25) << c.ratio;
        EXPECT_LE (most, 24.0f);

        if (c.ratio == 1.0)
        {
            EXPECT_EQ (most, 0.0f);
        }
    }
}

TEST (HarmonicEngine, SoloedBandsPlayTheirBandPassSumHalvedForTwo)
{
    const auto fs = 48000.0;
    const auto input = harmonicTone (110.0, fs, 2.0, 4, 0.1);
    const auto from = (size_t) fs, to = input.size();

    struct Case { std::vector<int> soloed; double expectedDb; };

    // One soloed band passes its harmonic at 0 dB. With two, the sum is halved, 20 log10 (1/2) =
    // -6.02 dB, because each harmonic comes almost entirely from its own band.
    for (const auto& c : { Case { { F }, 0.0 }, Case { { F, H2 }, -6.02 } })
    {
        EngineRig rig;

        // Q 10 keeps the band-passes narrow. The neighbour then adds little at a soloed harmonic,
        // which the 0.25 dB tolerance relies on, and the unsoloed 330 Hz drops by more than 20 dB.
        for (auto& b : rig.settings.bands)
            b.q = 10.0;

        for (const auto band : c.soloed)
            rig.band (band).solo = true;

        const auto output = rig.processed (input);

        for (const auto band : c.soloed)
            EXPECT_NEAR (gainAt (input, output, 110.0 * bandMultiples[(size_t) band], fs, from, to), c.expectedDb, 0.25) << bandName (band);

        EXPECT_LT (gainAt (input, output, 330.0, fs, from, to), -20.0);
        EXPECT_FALSE (rig.display->soloInactive.load());
        EXPECT_NEAR (rig.display->soloAmount.load(), 1.0f, 1.0e-4f);
    }

    // A bypassed band alone in solo cannot sound: the output fades to silence.
    EngineRig rig;
    rig.band (H3).solo = true;
    rig.band (H3).bypass = true;
    const auto output = rig.processed (input);
    EXPECT_TRUE (rig.display->soloInactive.load());
    EXPECT_LT (toDb (std::abs (transformAt (output, 330.0, fs, from, to))), -100.0);
    EXPECT_LT (*std::max_element (output.begin() + (long) from, output.end()), 1.0e-6f);
}

TEST (HarmonicEngine, BypassFadesToTheDryInputWhileTheAnalyserKeepsRunning)
{
    const auto fs = 48000.0;
    const auto input = harmonicTone (200.0, fs, 1.5, 6, 0.08);
    EngineRig rig;
    rig.band (F).gainDb = 12.0;
    auto first = std::vector<float> (input.begin(), input.begin() + (long) fs);
    rig.run (first);
    ASSERT_GT (gainAt (input, first, 200.0, fs, (size_t) (0.5 * fs), first.size()), 11.0);

    rig.settings.bypassed = true;
    const auto countBefore = rig.display->analyser.count();
    auto rest = std::vector<float> (input.begin() + (long) fs, input.end());
    rig.run (rest);

    // An 8 ms fade: after 50 ms what is left of the boost is e^(-50/8) of it.
    const auto settled = (size_t) (0.05 * fs);
    auto worst = 0.0f;

    // rest began one second into the input, so its sample n belongs to input sample fs + n.
    for (size_t n = settled; n < rest.size(); ++n)
        worst = std::max (worst, std::abs (rest[n] - input[(size_t) fs + n]));

    // e^(-50/8) is about 0.0019, so a difference of 0.25 between boosted and dry signal has shrunk
    // to about 0.0005 by then, a fifth of this limit.
    EXPECT_LT (worst, 0.01f * 0.25f);
    EXPECT_LT (rig.display->wetAmount.load(), 1.0e-3f);
    // One analyser entry for every sample, 24000 in this half second, whether bypassed or not. The
    // next line checks that the newest entry is the last sample of the input.
    EXPECT_EQ (rig.display->analyser.count() - countBefore, (std::uint32_t) rest.size());
    EXPECT_EQ (rig.display->analyser.read (0, rig.display->analyser.count() - 1), input.back());
    EXPECT_EQ (rig.engine->trackingStatus(), (int) tracking) << "the tracker keeps running";
}

TEST (HarmonicEngine, BandsOutsideTheRangeKeepTheirFrequencyAtZeroDecibels)
{
    struct Case { double rate; double f0; int outside; int inside; double insideHz; };

    // At 35 Hz, S2 would belong at 17.5 Hz, below the 20 Hz limit, while S1 at 23.3 Hz still fits.
    // At a rate of 16 kHz the upper limit is 0.45 * 16000 = 7200 Hz, so H8 of 1000 Hz, at 8000, is
    // out and H7, at 7000, is in.
    for (const auto& c : { Case { 48000.0, 35.0, S2, S1, 35.0 * 2.0 / 3.0 }, Case { 16000.0, 1000.0, H8, H7, 7000.0 } })
    {
        EngineRig rig (c.rate);

        for (auto& b : rig.settings.bands)
            b.gainDb = 6.0;

        rig.processed (harmonicTone (c.f0, c.rate, 1.0, 4, 0.1));
        ASSERT_EQ (rig.engine->trackingStatus(), (int) tracking) << c.f0;

        // The band followed the glide from 220 Hz until it left the range and stays there.
        const auto& out = rig.engine->band (c.outside);
        const auto limit = std::min (0.45 * c.rate, 20000.0);
        EXPECT_FALSE (out.inRange) << c.f0;
        // The band stops at the last frequency inside the range, not at its target. S2 glides down
        // from 110 Hz and halts between 20 and 20.5 Hz; H8 glides up from 1760 Hz and halts
        // between 7128 and 7200 Hz.
        EXPECT_TRUE (c.outside == S2 ? out.frequencyHz >= 20.0 && out.frequencyHz < 20.5 : out.frequencyHz <= limit && out.frequencyHz > 0.99 * limit)
            << out.frequencyHz;
        // The setting still asks for 6 dB; being out of range overrides it.
        EXPECT_NEAR (out.gainDb, 0.0, 1.0e-9);
        EXPECT_FALSE (rig.display->bands[(size_t) c.outside].engaged.load());

        const auto& in = rig.engine->band (c.inside);
        EXPECT_TRUE (in.inRange) << c.f0;
        EXPECT_NEAR (in.frequencyHz, c.insideHz, c.insideHz * 2.0e-3);
        EXPECT_NEAR (in.gainDb, 6.0, 0.01);
    }
}

TEST (HarmonicEngine, ANewDetectorSourceRestartsTheTrackerButKeepsTheLock)
{
    const auto fs = 48000.0;
    const auto tone = harmonicTone (130.0, fs, 2.0, 6, 0.1);

    for (const auto sidechainCarriesTheTone : { false, true })
    {
        EngineRig rig;
        auto main = std::vector<float> (tone.begin(), tone.begin() + (long) fs);
        rig.run (main);
        const auto locked = rig.engine->lockedHz();
        ASSERT_NEAR (locked, 130.0, 0.2);

        rig.settings.useSidechain = true;
        auto next = std::vector<float> (tone.begin() + (long) fs, tone.end());
        const auto sidechain = sidechainCarriesTheTone ? next : std::vector<float> (next.size());
        auto heldAt = -1.0, backAt = -1.0, goneAt = -1.0;
        auto first = true;

        rig.run (next, nullptr, &sidechain, 16, [&] (size_t end) {
            const auto t = (double) end / fs;
            const auto status = rig.engine->trackingStatus();

            // Checked at the first block after the switch, 16 samples in: the tracker has dropped
            // its old samples and cannot analyse yet, but the locked pitch is untouched.
            if (first)
            {
                EXPECT_FALSE (rig.engine->tracker().analysing());
                EXPECT_EQ (rig.engine->lockedHz(), locked) << "the lock survives the switch";
                first = false;
            }

            if (heldAt < 0.0 && status == held)
                heldAt = t;

            // Waits for the held status first. Right after the switch the status still reads
            // tracking from the old source, which must not count as the return.
            if (heldAt > 0.0 && backAt < 0.0 && status == tracking)
                backAt = t;

            if (goneAt < 0.0 && status == noSignal)
                goneAt = t;
        });

        EXPECT_GT (heldAt, 0.0);
        // Held comes 35 ms after the last accepted result. That result lies before the switch, so
        // the time seen here can be shorter but hardly longer.
        EXPECT_LT (heldAt, 0.036);

        if (sidechainCarriesTheTone)
        {
            // The sidechain's ring refills in 128 ms; its first result lies near the lock.
            std::printf ("detector switched to a sidechain with the same pitch: held after %.1f ms, tracking again after %.1f ms\n",
                         heldAt * 1000.0, backAt * 1000.0);
            // The 128 ms refill plus a few milliseconds until the next analysis. One result
            // suffices here, because near an existing lock no second one has to confirm it. This
            // comes well before the 250 ms after which the status would read no signal.
            EXPECT_NEAR (backAt, 0.135, 0.01);
            EXPECT_LT (goneAt, 0.0);
        }
        else
        {
            EXPECT_LT (backAt, 0.0);
            EXPECT_NEAR (goneAt, 0.25, 0.017);
            EXPECT_NEAR (rig.display->bands[(size_t) F].frequencyHz.load(), 130.0, 0.3) << "the bands stay";
        }
    }
}

TEST (HarmonicEngine, TheLouderChannelFeedsTheTracker)
{
    const auto fs = 48000.0;
    EngineRig rig;
    auto left = sine (300.0, fs, 0.5, 0.01);
    auto right = sine (180.0, fs, 0.5, 0.3);
    rig.run (left, &right);
    // Channel 1 is the right one, 30 times the amplitude of the left. The lock on 180 Hz shows
    // that its samples, and not the left's 300 Hz, reached the tracker.
    EXPECT_EQ (rig.engine->detectorChannel(), 1);
    EXPECT_NEAR (rig.engine->lockedHz(), 180.0, 0.3);

    // Non-finite samples read as silence: everything stays finite.
    auto damaged = sine (180.0, fs, 0.5, 0.3);

    for (size_t n = 0; n < damaged.size(); n += 101)
        damaged[n] = std::numeric_limits<float>::quiet_NaN();

    // The boost makes sure the recursive filters run on the damaged signal. A NaN that entered
    // their state would stay there and spoil the samples after it, so one leak shows up in the
    // loop below.
    rig.band (F).gainDb = 20.0;
    rig.run (damaged);

    for (const auto x : damaged)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (HarmonicEngine, ResetForgetsTheLockAndRateGuardReplacesUnusableRates)
{
    EngineRig rig;
    rig.band (F).gainDb = 6.0;
    rig.processed (harmonicTone (200.0, rig.fs, 0.6, 4, 0.1));
    ASSERT_GT (rig.engine->lockedHz(), 0.0);

    rig.engine->reset();
    EXPECT_EQ (rig.engine->lockedHz(), 0.0);
    // 220 Hz is the pitch the bands start from while there is no lock, so reset puts the smoothed
    // pitch back there and not to 0.
    EXPECT_EQ (rig.engine->smoothedHz(), 220.0);
    EXPECT_EQ (rig.engine->trackingStatus(), (int) searching);
    EXPECT_EQ (rig.engine->band (F).gainDb, 0.0);
    EXPECT_FALSE (rig.engine->tracker().analysing());

    // Each of these must be replaced by 48 kHz. NaN needs particular care, since every ordering
    // comparison with it is false and a plain check against a lower limit would let it through.
    for (const auto rate : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 7999.0, -1.0, 0.0 })
    {
        HarmonicEngine engine;
        engine.prepare (rate);
        EXPECT_EQ (engine.sampleRate(), 48000.0) << rate;
        EXPECT_EQ (engine.tracker().decimationFactor(), 6);
    }

    HarmonicEngine fast;
    fast.prepare (384000.0);
    EXPECT_EQ (fast.sampleRate(), 384000.0);
    // 384000 / 48 and 48000 / 6 both give 8000: the factor grows with the rate so that the tracker
    // works at the same reduced rate.
    EXPECT_EQ (fast.tracker().decimationFactor(), 48);
}

TEST (BellDesign, RunsAsItsResponseSaysAndItsBandPassPeaksAtZeroDecibels)
{
    const auto fs = 48000.0;
    const auto bell = designBell (fs, 1000.0, 2.0, 9.0);
    const auto pass = designUnityBell (fs, 1000.0, 2.0);

    EXPECT_NEAR (toDb (std::abs (bellResponse (bell, 1000.0, fs))), 9.0, 1.0e-9);
    EXPECT_NEAR (toDb (std::abs (bellResponse (pass, 1000.0, fs))), 0.0, 1.0e-9);
    EXPECT_LT (toDb (std::abs (bellResponse (pass, 100.0, fs))), -20.0);
    // A bell with 0 dB gain must be flat, here tested away from its centre.
    EXPECT_NEAR (std::abs (bellResponse (designBell (fs, 1000.0, 2.0, 0.0), 3000.0, fs)), 1.0, 1.0e-12);

    // Clamps: gain to +-32 dB, Q to 0.1..20, frequency to 10 Hz .. 0.45 fs.
    EXPECT_NEAR (toDb (std::abs (bellResponse (designBell (fs, 1000.0, 1.0, 50.0), 1000.0, fs))), 32.0, 1.0e-9);
    // 30 kHz lies above the limit of 0.45 * 48000 = 21600 Hz, so the peak of 6 dB has to appear at
    // 21600 instead.
    const auto high = designBell (fs, 30000.0, 1.0, 6.0);
    EXPECT_NEAR (toDb (std::abs (bellResponse (high, 0.45 * fs, fs))), 6.0, 1.0e-9);

    // The running filter matches the response it reports.
    for (const auto hz : { 300.0, 1000.0, 2500.0 })
    {
        Frame::SectionState state;
        std::complex<double> in {}, out {};

        for (int n = 0; n < 48000; ++n)
        {
            const auto x = std::sin (twoPi * hz * n / fs);
            const auto y = Frame::processSection (state, x, bell);

            // The first half second lets the filter's transient die away. The second half holds
            // whole cycles of each tone, 150 at 300 Hz and 1250 at 2500 Hz, so the sums pick out
            // the tone without a remainder from its mirror frequency.
            if (n >= 24000)
            {
                in += x * std::polar (1.0, -twoPi * hz * n / fs);
                out += y * std::polar (1.0, -twoPi * hz * n / fs);
            }
        }

        // Dividing the two sums cancels the tone's own amplitude and phase and leaves the gain of
        // the filter.
        EXPECT_NEAR (std::abs (out / in), std::abs (bellResponse (bell, hz, fs)), 1.0e-3) << hz;
    }
}

TEST (HarmonicEngine, EveryInstructionSetComputesTheSameSamples)
{
    // A vowel with vibrato through bells, dynamics and solo, once per instruction-set build.
    const auto fs = 48000.0;
    const auto tone = voice (180.0, fs, 1.2, 5.5, 60.0, 0.4).samples;
    std::vector<std::vector<float>> outputs;
    std::vector<double> reductions;

    // The plain build comes first, so outputs[0] is the reference the others are compared with.
    for (const auto level : { Frame::Simd::Level::plain, Frame::Simd::Level::sse2, Frame::Simd::Level::avx2 })
    {
        if (level > Frame::Simd::bestLevel())
            continue;

        EngineRig rig;
        rig.engine->useInstructionSet (level);
        rig.engine->prepare (fs);

        // Gives the bands unlike work: boosts on even and cuts on odd indexes, Q from 0.5 upwards,
        // and dynamics on those whose index is not a multiple of 3. Band 5, whose reduction is
        // compared below, has them on.
        for (int band = 0; band < numBands; ++band)
        {
            rig.band (band).gainDb = band % 2 == 0 ? 7.0 : -5.0;
            rig.band (band).q = 0.5 + band;
            rig.band (band).dynamics = band % 3 != 0;
            rig.band (band).thresholdDb = -45.0;
            rig.band (band).ratio = 3.0;
        }

        auto left = tone, right = tone;
        std::reverse (right.begin(), right.end());
        auto first = std::vector<float> (left.begin(), left.begin() + 30000), firstRight = std::vector<float> (right.begin(), right.begin() + 30000);
        rig.run (first, &firstRight, nullptr, 333);
        // Solo is switched on between the two runs, so the fade into solo is part of the compared
        // samples too.
        rig.band (3).solo = true;
        rig.band (6).solo = true;
        auto rest = std::vector<float> (left.begin() + 30000, left.end()), restRight = std::vector<float> (right.begin() + 30000, right.end());
        rig.run (rest, &restRight, nullptr, 100);

        outputs.push_back (concat (concat (first, firstRight), concat (rest, restRight)));
        reductions.push_back (rig.engine->reductionDb (5));
        std::printf ("%s build: reduction of H4 %.6f dB\n", Frame::Simd::levelName (level), reductions.back());
    }

    // With a single build there would be nothing to compare and the loop below would pass without
    // checking anything.
    ASSERT_GE (outputs.size(), 2u);

    for (size_t i = 1; i < outputs.size(); ++i)
    {
        // Equal to the last bit, so the builds have to round alike. Fusing a multiplication and an
        // addition into one step in just one of them could be enough to fail here.
        EXPECT_EQ (outputs[i], outputs[0]) << i;
        EXPECT_EQ (reductions[i], reductions[0]) << i;
    }

    // Shows that the dynamics really worked; reductions of 0 in every build would also be equal.
    EXPECT_GT (reductions[0], 1.0);
}

TEST (DecibelsOfPower, MatchesTheLibraryWithinATenMillionthOfADecibel)
{
    auto worst = 0.0;

    // Steps of 1.73 % give about 40 values per octave over 40 decades, which covers many exponents
    // and many positions between two powers of two.
    for (double x = 1.0e-20; x < 1.0e20; x *= 1.0173)
        worst = std::max (worst, std::abs (powerToDecibels (x) - 10.0 * std::log10 (x)));

    std::printf ("10 log10 from exponent and series: worst error %.3g dB\n", worst);
    EXPECT_LT (worst, 1.0e-7);
    // Unity power must give exactly 0, not just a value within the tolerance above.
    EXPECT_EQ (powerToDecibels (1.0), 0.0);
}

TEST (HarmonicEngine, AfterDigitalSilenceNoiseIsLeftAloneAndATuneIsTrackedOnlyAtItsPitch)
{
    // The fundamental band boosted 12 dB, as a user would. After a second of exact zeros the
    // first analysis windows are silent in the part their differences compare: they carry no
    // pitch, so noise passes untouched and a tone locks only on its own fundamental.
    std::printf ("after 1 s of zeros, F +12 dB: white noise at -20 dBFS;"
                 " 220 Hz tones (first lock, farthest lock and band from 220 Hz)\n");

    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto silence = std::vector<float> ((size_t) fs);
        std::mt19937 random (9);
        std::normal_distribution<float> normal (0.0f, 0.1f);
        auto noise = silence;

        for (size_t n = 0; n < (size_t) fs; ++n)
            noise.push_back (normal (random));

        EngineRig rig (fs);
        rig.band (F).gainDb = 12.0;
        // Adds the full 256 samples of a block whose published gain at its end is above 1 dB. Like
        // the two searches below, this feeds the printed line; the exact comparison after it
        // decides.
        auto boostedSeconds = 0.0;
        const auto output = rig.processed (noise, 256, [&] (size_t) { boostedSeconds += publishedGain (rig, F) > 1.0f ? 256.0 / fs : 0.0; });

        auto largest = 0.0f;

        for (size_t n = 0; n < output.size(); ++n)
            largest = std::max (largest, std::abs (output[n] - noise[n]));

        auto loudest = 0.0;
        const auto span = (size_t) (0.05 * fs);

        for (auto from = (size_t) fs; from + span <= output.size(); from += span / 2)
            loudest = std::max (loudest, gainAt (noise, output, 2000.0, fs, from, from + span));

        std::printf ("  %5.1f kHz noise: largest change %.4f, F band over +1 dB for %.0f ms, loudest 50 ms at 2 kHz %+5.1f dB, %d results accepted\n",
                     fs / 1000.0, (double) largest, boostedSeconds * 1000.0, loudest, (int) rig.engine->acceptedResults());
        EXPECT_EQ (output, noise) << fs;
        EXPECT_EQ (rig.engine->acceptedResults(), 0u) << fs;

        for (const auto& [name, tone] : { std::pair { "harmonic tone", harmonicTone (220.0, fs, 1.5, 8, 0.05) },
                                          std::pair { "vowel", voice (220.0, fs, 1.5, 5.5, 0.0).samples } })
        {
            EngineRig toneRig (fs);
            toneRig.band (F).gainDb = 12.0;
            auto firstLock = -1.0, farthestLock = 0.0, farthestBand = 0.0;

            toneRig.processed (concat (silence, tone), 64, [&] (size_t end) {
                const auto locked = toneRig.engine->lockedHz();

                if (locked <= 0.0)
                    return;

                // The signal opens with one second of zeros, so subtracting 1 gives the time since
                // the tone's onset.
                if (firstLock < 0.0)
                    firstLock = (double) end / fs - 1.0;

                // The maximum runs over every block from the first lock on, so one brief wrong
                // lock is enough to fail: an octave error would leave 1200 cents here against a
                // limit of 10.
                farthestLock = std::max (farthestLock, std::abs (cents (locked, 220.0)));
                farthestBand = std::max (farthestBand, std::abs (cents (toneRig.engine->band (F).frequencyHz, 220.0)));
            });

            std::printf ("  %5.1f kHz %-13s: first lock %5.1f ms after the onset, farthest lock %6.1f cents, band %6.1f cents\n", fs / 1000.0, name,
                         firstLock * 1000.0, farthestLock, farthestBand);
            // Catches a tone that never locked, for which both distances would still be 0.
            EXPECT_GT (firstLock, 0.0) << fs << " " << name;
            EXPECT_LT (farthestLock, 10.0) << fs << " " << name;
            EXPECT_LT (farthestBand, 10.0) << fs << " " << name;
        }
    }
}
