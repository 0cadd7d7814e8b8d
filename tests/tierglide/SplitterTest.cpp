/*
 * Tests the splitter that cuts a stereo signal into four bands and a dry copy delayed by the same
 * latency. SplitRig couples it to a designer without a thread: a test calls request and then poll,
 * so a new crossover set is ready at a known sample. The splitter takes such a set at a block
 * edge, fades from the old slot to the new one and then frees the old. The tests compare the bands
 * with the delayed input, with sine levels or with a second rig that stands on the target set.
 */
#include "EngineRig.h"

#include "effects/compressors/tierglide/BandSplitter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace TierglideTest;

namespace
{
/** A splitter with its own designer (no thread: the test polls), fed sample runs of any length. */
struct SplitRig
{
    // Declared before the splitter, which keeps a reference to it: members are destroyed in
    // reverse order, so the splitter goes first.
    std::unique_ptr<CrossoverDesigner> designer = std::make_unique<CrossoverDesigner>();
    std::unique_ptr<BandSplitter> splitter;
    FirGeometry geometry;

    explicit SplitRig (Crossovers crossovers = { 120.0f, 1000.0f, 6000.0f }, double rate = 48000.0)
        : geometry (FirGeometry::forRate (rate))
    {
        // The order counts: the designer needs its first set before a splitter is built on it, and
        // the splitter is prepared last, with the same geometry.
        designer->prepare (rate, geometry, crossovers);
        splitter = std::make_unique<BandSplitter> (*designer);
        splitter->prepare (geometry);
    }

    struct Result
    {
        // Indexed by band, then channel, then sample, with the bands running from low to high.
        std::array<std::array<std::vector<float>, 2>, 4> bands;
        std::array<std::vector<float>, 2> dry;
    };

    /** Splits a stereo signal in runs that end at the splitter's block edges, calling
        atBlock (samples done) before each run. */
    Result split (const std::vector<float>& left, const std::vector<float>& right, const std::function<void (size_t)>& atBlock = {})
    {
        Result r;
        const auto n = left.size();

        for (auto& b : r.bands)
            for (auto& c : b)
                c.assign (n, 0.0f);

        for (auto& c : r.dry)
            c.assign (n, 0.0f);

        for (size_t done = 0; done < n;)
        {
            if (atBlock)
                atBlock (done);

            // A run stops at the block edge or at the end of the signal. A signal of 20000 samples
            // gives 78 runs of 256 and a last one of 32, after which the splitter stands in the
            // middle of a block.
            const auto run = std::min ((size_t) splitter->samplesToBlockEnd(), n - done);
            // The splitter writes each channel's four bands interleaved, so a run needs four
            // floats per sample. The dry signal is not interleaved and goes straight to its place
            // in the result.
            std::array<std::vector<float>, 2> interleaved { std::vector<float> (4 * run), std::vector<float> (4 * run) };
            BandSplitter::Output out;
            out.bands[0] = interleaved[0].data();
            out.bands[1] = interleaved[1].data();
            out.dry[0] = r.dry[0].data() + done;
            out.dry[1] = r.dry[1].data() + done;
            splitter->split (left.data() + done, right.data() + done, (int) run, out);

            // Sorts the interleaved samples into one vector per band: sample 2 of band 3 sits at 4
            // * 2 + 3 = 11.
            for (size_t b = 0; b < 4; ++b)
                for (size_t c = 0; c < 2; ++c)
                    for (size_t i = 0; i < run; ++i)
                        r.bands[b][c][done + i] = interleaved[c][4 * i + b];

            done += run;
        }

        return r;
    }
};

std::vector<float> noise (size_t n, int seed, float level = 0.5f) { return TestSignals::randomNoise (n, seed, level); }
}

TEST (BandSplitter, BandsAddUpToTheInputDelayedByTheLatencyForAnyCrossovers)
{
    // Besides the default, one set is squeezed against the lower limit of 50 Hz and one against
    // the upper limit of 12000 Hz, with neighbours only half an octave apart.
    const Crossovers sets[] { { 120.0f, 1000.0f, 6000.0f }, { 50.0f, 70.71f, 100.0f }, { 6000.0f, 8485.28f, 12000.0f } };

    for (const auto& crossovers : sets)
    {
        SplitRig rig (crossovers);
        const auto latency = (size_t) rig.geometry.latency();
        const auto left = noise (20000, 1), right = noise (20000, 2);
        const auto r = rig.split (left, right);
        double worst = 0.0;

        for (size_t c = 0; c < 2; ++c)
        {
            const auto& in = c == 0 ? left : right;

            for (size_t i = 0; i < in.size(); ++i)
            {
                const auto expected = i >= latency ? in[i - latency] : 0.0f;
                // The dry path is a pure delay, so it must match bit for bit, including the zeros
                // before the latency has passed.
                ASSERT_EQ (r.dry[c][i], expected) << i;

                float sum = 0.0f, size = 0.0f;

                for (size_t b = 0; b < 4; ++b)
                {
                    sum += r.bands[b][c][i];
                    size += std::abs (r.bands[b][c][i]);
                }

                // The error is taken relative to the summed magnitudes of the bands, because
                // rounding grows with them and not with their sum, which may cancel to almost
                // nothing. The floor of 0.001 keeps quiet samples from blowing up the ratio.
                worst = std::max (worst, (double) std::abs (sum - r.dry[c][i]) / std::max (size, 1.0e-3f));
            }
        }

        EXPECT_LT (worst, 1.0e-6) << crossovers[0];
    }
}

TEST (BandSplitter, EachBandPassesItsRangeAndCrossoversSitAtMinusSixDecibels)
{
    SplitRig rig;
    const auto latency = (size_t) rig.geometry.latency();
    const double frequencies[] { 40.0, 120.0, 400.0, 1000.0, 2500.0, 6000.0, 12000.0 };

    std::printf ("  band levels (dB) of a sine, crossovers 120 / 1000 / 6000 Hz at 48 kHz:\n");
    std::printf ("  %8s %8s %8s %8s %8s %8s\n", "Hz", "low", "lowMid", "highMid", "high", "sum");

    for (const auto hz : frequencies)
    {
        const size_t n = latency + 48000;
        std::vector<float> x (n);

        for (size_t i = 0; i < n; ++i)
            x[i] = sine (hz, 0.5f, i, 48000.0);

        const auto r = rig.split (x, x);
        // One second holds a whole number of cycles for each of these frequencies, so the level
        // does not depend on where a cycle is cut.
        const auto reference = rms (x, 0, 48000);
        std::array<double, 5> levels {};
        std::vector<float> sum (n, 0.0f);

        for (size_t b = 0; b < 4; ++b)
        {
            // Measuring starts 4800 samples after the latency, when the onset of the sine has died
            // away in the filters. The remaining 43200 samples are again whole cycles, 36 of them
            // at 40 Hz.
            levels[b] = db (rms (r.bands[b][0], latency + 4800, n) / reference);

            for (size_t i = 0; i < n; ++i)
                sum[i] += r.bands[b][0][i];
        }

        // The bands are added sample by sample before the level is taken, so this fifth figure
        // also catches phase errors between them.
        levels[4] = db (rms (sum, latency + 4800, n) / reference);
        std::printf ("  %8.0f %8.2f %8.2f %8.2f %8.2f %8.3f\n", hz, levels[0], levels[1], levels[2], levels[3], levels[4]);

        EXPECT_NEAR (levels[4], 0.0, 0.001) << hz;

        const auto expect = [&] (size_t band, double level, double tolerance) { EXPECT_NEAR (levels[band], level, tolerance) << hz << " band " << band; };

        // Comparing doubles for equality works here because hz comes from the same literals in the
        // list above.
        if (hz == 40.0) expect (0, 0.0, 0.01);
        if (hz == 400.0) expect (1, 0.0, 0.01);
        if (hz == 2500.0) expect (2, 0.0, 0.01);
        if (hz == 12000.0) expect (3, 0.0, 0.01);

        // A linear-phase split puts both neighbours at half amplitude at their crossover.
        if (hz == 120.0) { expect (0, -6.02, 0.1); expect (1, -6.02, 0.1); }
        if (hz == 1000.0) { expect (1, -6.02, 0.1); expect (2, -6.02, 0.1); }
        if (hz == 6000.0) { expect (2, -6.02, 0.1); expect (3, -6.02, 0.1); }
    }
}

TEST (BandSplitter, ANewSetFadesInLinearlyOverTenBlocksAt48kHz)
{
    const Crossovers oldSet { 120.0f, 1000.0f, 6000.0f }, newSet { 500.0f, 1000.0f, 6000.0f };
    // The first two rigs never change and give the start and the end of the fade; the third moves
    // from one to the other on the same noise.
    SplitRig before (oldSet), after (newSet), fading (oldSet);
    const auto x = noise (16384, 3), y = noise (16384, 4);
    // Must be a multiple of 256, here 16 blocks, since atBlock only ever sees block edges.
    const size_t requestAt = 4096;
    std::vector<Crossovers> shown;

    const auto a = before.split (x, y);
    const auto b = after.split (x, y);
    const auto c = fading.split (x, y, [&] (size_t done) {
        if (done == requestAt)
        {
            fading.designer->request (newSet);
            // Runs the design on this thread, so the set is ready before the run that follows.
            EXPECT_TRUE (fading.designer->poll());
        }

        // Eleven readings, taken before the runs that start at 4352, 4608 and so on. The first
        // already shows the first step of the fade.
        if (done > requestAt && done <= requestAt + 11 * 256)
            shown.push_back (fading.splitter->displayedHz());
    });

    // The set is taken at the block edge after the request; its first outputs play a block later.
    const auto start = requestAt + 256;
    const auto length = (size_t) (fading.geometry.crossfadeBlocks * 256);
    EXPECT_EQ (length, 2560u);

    for (size_t band = 0; band < 4; ++band)
        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto old = a.bands[band][0][i], next = b.bands[band][0][i];
            // The weight of the new set rises by 1/2560 per sample: 1/2560 at the first faded
            // sample, 1 at the last.
            const auto w = i < start ? 0.0f : i >= start + length ? 1.0f : (float) (i - start + 1) / (float) length;
            ASSERT_NEAR (c.bands[band][0][i], old + w * (next - old), 2.0e-6f + 2.0e-6f * std::abs (old)) << band << " " << i;
        }

    // The displayed crossover moves in ten even steps from 120 to 500 Hz.
    ASSERT_GE (shown.size(), 11u);

    // Reading 0 is 120 + 38 = 158 Hz and reading 9 is 500 Hz.
    for (size_t step = 0; step < 10; ++step)
        EXPECT_NEAR (shown[step][0], 120.0f + 38.0f * (float) (step + 1), 0.01f) << step;

    EXPECT_EQ (fading.splitter->getIncomingSlot(), -1);
    // The first set sat in slot 0. Once the fade is over that slot must be free again, or later
    // requests would run out of slots.
    EXPECT_EQ (fading.designer->slot (0).state.load(), slotFree);
    EXPECT_EQ (fading.designer->slot (fading.splitter->getActiveSlot()).state.load(), slotInUse);
}

TEST (BandSplitter, AResetDuringACrossfadeSwitchesToTheNewSetAtOnce)
{
    SplitRig rig;
    const auto x = noise (4096, 5);
    rig.designer->request ({ 300.0f, 2000.0f, 9000.0f });
    ASSERT_TRUE (rig.designer->poll());
    // Four blocks are enough to take the new set but too few for a fade of ten, so the reset falls
    // into the middle of it.
    rig.split (std::vector<float> (1024, 0.1f), std::vector<float> (1024, 0.1f));
    ASSERT_GE (rig.splitter->getIncomingSlot(), 0);
    EXPECT_GT (rig.splitter->getCrossfadeProgress(), 0);

    // Kept before the reset, which clears the incoming slot.
    const auto incoming = rig.splitter->getIncomingSlot();
    rig.splitter->reset();
    EXPECT_EQ (rig.splitter->getIncomingSlot(), -1);
    EXPECT_EQ (rig.splitter->getActiveSlot(), incoming);
    EXPECT_EQ (rig.splitter->displayedHz(), (Crossovers { 300.0f, 2000.0f, 9000.0f }));
    EXPECT_EQ (rig.designer->slot (0).state.load(), slotFree);

    // After the reset the split runs from silence with the new set alone.
    SplitRig fresh ({ 300.0f, 2000.0f, 9000.0f });
    // Both rigs start from silence with the same set and input, so their outputs must be
    // identical. Any leftover of the old set or of the earlier 0.1 level would show.
    const auto a = rig.split (x, x), b = fresh.split (x, x);

    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (a.bands[1][0][i], b.bands[1][0][i]) << i;
}
