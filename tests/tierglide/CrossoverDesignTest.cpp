/*
 * Checks how three crossover frequencies become linear-phase low-pass filters, and how finished
 * filter sets travel from the designer to the code that uses them. The first tests take the plain
 * functions one at a time: limiting the frequencies, sizing the filter for a rate, designing its
 * taps. The rest drive a CrossoverDesigner: request() states the wanted frequencies, poll()
 * designs a set into a free slot, takeReady() hands that slot over as in use, and release() frees
 * it again. Where the exact order matters the tests call poll() themselves; the designer's own
 * thread runs only after start().
 */
#include "effects/compressors/tierglide/BandSplitter.h"
#include "effects/compressors/tierglide/CrossoverDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <thread>

using namespace Tierglide;

TEST (CrossoverDesign, ConstrainCrossoversKeepsOrderHalfOctavesAndTheRateLimit)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        float c0, c1, c2;
        double rate;
        float e0, e1, e2;
    };

    // Neighbours must stay a factor of sqrt(2) apart, between 50 Hz and the lower of 12 kHz and
    // 0.45 of the rate. Too low a neighbour is pushed up: 5000 three times gives 5000 * 1.41421 =
    // 7071.07, then 10000. At the ceiling the push goes down instead: 12000 / 1.41421 = 8485.28,
    // then 6000. In the last row minus infinity reads as 1000 Hz like a NaN, so the 0 beside it
    // ends at 1414.21.
    const Case cases[] {
        { 120.0f, 1000.0f, 6000.0f, 48000.0, 120.0f, 1000.0f, 6000.0f },          // unchanged
        { 5000.0f, 5000.0f, 5000.0f, 48000.0, 5000.0f, 7071.07f, 10000.0f },      // half an octave apart
        { 20000.0f, 20000.0f, 20000.0f, 48000.0, 6000.0f, 8485.28f, 12000.0f },   // the 12 kHz top
        { 30.0f, 8000.0f, 9000.0f, 16000.0, 50.0f, 5091.17f, 7200.0f },           // 0.45 of 16 kHz
        { nan, 1000.0f, 6000.0f, 48000.0, 1000.0f, 1414.21f, 6000.0f },           // NaN reads as 1000 Hz
        { 120.0f, 1000.0f, 6000.0f, 8000.0, 120.0f, 1000.0f, 3600.0f },           // 8 kHz
        { -std::numeric_limits<float>::infinity(), 0.0f, 1.0e9f, 48000.0, 1000.0f, 1414.21f, 12000.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = constrainCrossovers (c.c0, c.c1, c.c2, c.rate);
        EXPECT_NEAR (r[0], c.e0, 0.01f) << c.c0 << " at " << c.rate;
        EXPECT_NEAR (r[1], c.e1, 0.01f) << c.c1 << " at " << c.rate;
        EXPECT_NEAR (r[2], c.e2, 0.01f) << c.c2 << " at " << c.rate;
    }
}

TEST (CrossoverDesign, FirLengthLatencyAndCrossfadeFollowTheRate)
{
    struct Case
    {
        double rate;
        int h, n, p, f, latency;
    };

    // The columns hang together in blocks of 256 samples. At 44.1 kHz the half length 3840 is 15
    // blocks, the filter has 2 * 3840 + 1 = 7681 taps, these fill 31 partitions (the last holds a
    // single tap), and the latency is 3840 + 256 = 4096. The crossfade column fits 50 ms rounded
    // up to whole blocks: 2205 / 256 = 8.6 gives 9.
    const Case cases[] {
        { 48000.0, 4096, 8193, 33, 10, 4352 },
        { 44100.0, 3840, 7681, 31, 9, 4096 },
        { 96000.0, 8192, 16385, 65, 19, 8448 },
        { 384000.0, 32768, 65537, 257, 75, 33024 },
        { 8000.0, 768, 1537, 7, 2, 1024 },
    };

    for (const auto& c : cases)
    {
        const auto g = FirGeometry::forRate (c.rate);
        EXPECT_EQ (g.halfLength, c.h) << c.rate;
        EXPECT_EQ (g.firLength, c.n) << c.rate;
        EXPECT_EQ (g.partitions, c.p) << c.rate;
        EXPECT_EQ (g.crossfadeBlocks, c.f) << c.rate;
        EXPECT_EQ (g.latency(), c.latency) << c.rate;
    }
}

TEST (CrossoverDesign, LowpassTapsSumToOneAndAreSymmetric)
{
    for (const auto cutoff : { 50.0, 120.0, 1000.0, 12000.0 })
    {
        const auto taps = designLowpassFir (48000.0, 8193, cutoff);
        const auto sum = std::accumulate (taps.begin(), taps.end(), 0.0);
        EXPECT_NEAR (sum, 1.0, 1.0e-5) << cutoff;

        // Mirrored taps must match bit for bit, not just closely, since exact symmetry is what
        // makes the phase linear. The length is odd, so the centre tap has no partner and is left
        // out.
        for (size_t j = 0; j < taps.size() / 2; ++j)
            ASSERT_EQ (taps[j], taps[taps.size() - 1 - j]) << cutoff << " tap " << j;
    }
}

namespace
{
/** A designer prepared at a rate, without its thread. */
struct DesignerRig
{
    // Held by pointer so that a test can destroy the designer early and look at what its
    // destructor leaves behind.
    std::unique_ptr<CrossoverDesigner> designer = std::make_unique<CrossoverDesigner>();
    FirGeometry geometry;

    explicit DesignerRig (double rate = 48000.0, Crossovers crossovers = { 120.0f, 1000.0f, 6000.0f })
        : geometry (FirGeometry::forRate (rate))
    {
        // Preparing designs the first set at once and puts it in slot 0, already in use. That set
        // is not part of designCount() and does not have to be taken.
        designer->prepare (rate, geometry, crossovers);
    }
};

// Counts this process's threads by the name Linux keeps for each of them. The kernel cuts such
// names to 15 characters, so a longer name would never match. A thread that ends during the walk
// leaves its file unreadable and the line empty, which counts as no match.
int countThreadsNamed (const std::string& name)
{
    int count = 0;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        std::ifstream comm (task.path() / "comm");
        std::string line;
        std::getline (comm, line);
        count += line == name ? 1 : 0;
    }

    return count;
}
}

TEST (CrossoverDesign, ResponsesArePassBandNearOneAndHalfAmplitudeAtTheCrossover)
{
    DesignerRig rig;
    const auto& slot = rig.designer->slot (0);
    EXPECT_EQ (slot.state.load(), slotInUse);

    for (int f = 0; f < 3; ++f)
        EXPECT_NEAR (slot.response[(size_t) f][0], 1.0f, 0.01f) << f;  // 20 Hz, below every cut-off above 100 Hz

    // Far above each cut-off the low-pass is closed.
    EXPECT_NEAR (slot.response[2][255], 0.0f, 1.0e-3f);

    // The display responses are the filters' zero-phase amplitudes, and a windowed-sinc low-pass
    // is at half amplitude (-6 dB) at its cut-off.
    const auto amplitude = [] (const std::vector<float>& taps, double hz)
    {
        // Measuring time from the centre tap removes the constant delay. With symmetric taps the
        // sine terms then cancel, so this cosine sum alone is the signed amplitude at hz.
        const auto centre = (int) taps.size() / 2;
        double sum = 0.0;

        for (int j = 0; j < (int) taps.size(); ++j)
            sum += taps[(size_t) j] * std::cos (2.0 * M_PI * hz * (j - centre) / 48000.0);

        return sum;
    };

    for (int f = 0; f < 3; ++f)
    {
        const auto cutoff = (double) slot.crossoverHz[(size_t) f];
        const auto taps = designLowpassFir (48000.0, rig.geometry.firLength, cutoff);
        EXPECT_NEAR (amplitude (taps, cutoff), 0.5, 0.01) << cutoff;

        for (const int point : { 0, 60, 100, 128, 170, 200, 255 })
            EXPECT_NEAR (slot.response[(size_t) f][(size_t) point], amplitude (taps, responseFrequency (point)), 0.02)
                << cutoff << " at " << responseFrequency (point) << " Hz";
    }
}

TEST (CrossoverDesign, ManyRequestsBetweenPollsGiveOneDesignOfTheNewest)
{
    DesignerRig rig;
    auto& d = *rig.designer;

    EXPECT_FALSE (d.poll());  // nothing requested since preparing

    // Twenty requests, 200 to 390 Hz in steps of 10, each differing from the one before. The
    // generation moves by 2 for each of them, hence the 40 below, while the single poll designs
    // only the last.
    for (float hz = 200.0f; hz < 400.0f; hz += 10.0f)
        d.request ({ hz, 1000.0f, 6000.0f });

    EXPECT_EQ (d.requestGeneration(), 40);
    EXPECT_TRUE (d.poll());
    EXPECT_FALSE (d.poll());
    EXPECT_EQ (d.designCount(), 1);

    const auto ready = d.takeReady();
    ASSERT_GE (ready, 0);
    EXPECT_EQ (d.slot (ready).crossoverHz[0], 390.0f);
    EXPECT_EQ (d.slot (ready).state.load(), slotInUse);

    // The same values again are no request at all.
    d.request ({ 390.0f, 1000.0f, 6000.0f });
    EXPECT_EQ (d.requestGeneration(), 40);
}

TEST (CrossoverDesign, AChangeWhileASetWaitsIsDesignedOnlyAfterTheSetIsTaken)
{
    DesignerRig rig;
    auto& d = *rig.designer;

    d.request ({ 200.0f, 1000.0f, 6000.0f });
    EXPECT_TRUE (d.poll());
    d.request ({ 300.0f, 1000.0f, 6000.0f });
    EXPECT_FALSE (d.poll());  // one set is waiting for the audio thread
    EXPECT_EQ (d.designCount(), 1);

    const auto first = d.takeReady();
    ASSERT_GE (first, 0);
    EXPECT_EQ (d.slot (first).crossoverHz[0], 200.0f);
    EXPECT_TRUE (d.poll());

    const auto second = d.takeReady();
    ASSERT_GE (second, 0);
    EXPECT_NE (second, first);
    EXPECT_EQ (d.slot (second).crossoverHz[0], 300.0f);

    // All three slots are in use now: the next request waits until one is freed.
    d.request ({ 400.0f, 1000.0f, 6000.0f });
    EXPECT_FALSE (d.poll());
    // Slot 0 has held the set from preparing all along, as taking a newer set does not free an
    // older one. Once released it is the only free slot, so the next design has to land there.
    d.release (0);
    EXPECT_TRUE (d.poll());
    EXPECT_EQ (d.takeReady(), 0);
}

TEST (CrossoverDesign, PreparingTwiceLeavesExactlyOneDesignerThreadAndStopJoinsIt)
{
    // Exactly 15 characters, the longest name the kernel keeps whole.
    const std::string name = "Tierglide xover";
    const auto before = countThreadsNamed (name);

    DesignerRig rig;
    rig.designer->start();
    rig.designer->prepare (48000.0, rig.geometry, { 120.0f, 1000.0f, 6000.0f });
    rig.designer->start();
    rig.designer->prepare (44100.0, FirGeometry::forRate (44100.0), { 120.0f, 1000.0f, 6000.0f });
    rig.designer->start();

    // The thread names itself as it starts.
    for (int i = 0; i < 200 && countThreadsNamed (name) == before; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    EXPECT_EQ (countThreadsNamed (name), before + 1);
    EXPECT_TRUE (rig.designer->isRunning());

    // The running thread picks a request up within a few polls.
    rig.designer->request ({ 250.0f, 1000.0f, 6000.0f });
    int taken = -1;

    // Here the test plays the part of the audio thread and asks for up to a second, as the design
    // is made on the designer's thread at a moment the test cannot know.
    for (int i = 0; i < 500 && taken < 0; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        taken = rig.designer->takeReady();
    }

    ASSERT_GE (taken, 0);
    EXPECT_EQ (rig.designer->slot (taken).crossoverHz[0], 250.0f);

    rig.designer.reset();
    EXPECT_EQ (countThreadsNamed (name), before);
}

TEST (CrossoverDesign, ARefusedThreadThrowsTheSystemErrorAndLeavesTheSlotsPrepared)
{
    DesignerRig rig;
    rig.designer->launcher = [] (CrossoverDesigner&) -> std::thread {
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    };

    EXPECT_THROW (rig.designer->start(), std::system_error);
    EXPECT_FALSE (rig.designer->isRunning());
    EXPECT_EQ (rig.designer->slot (0).state.load(), slotInUse);
}

TEST (CrossoverDesign, TakingTheNewestHandsAnOlderSetBackAndWaitsForTheNewest)
{
    DesignerRig rig;
    auto& d = *rig.designer;

    // Without a designer thread nothing is waited for.
    d.request ({ 200.0f, 1000.0f, 6000.0f });
    EXPECT_EQ (d.takeNewest (0), -1);

    // A set for the older request waits when the newest one is asked for.
    EXPECT_TRUE (d.poll());
    // The order is deliberate: the 200 Hz set is finished by hand and the 300 Hz request made
    // before the thread starts, so an outdated set is certain to be waiting when takeNewest() is
    // called.
    d.request ({ 300.0f, 1000.0f, 6000.0f });
    d.start();

    // The argument is the generation of the set already in use. As the waiting set is older than
    // the newest request, its slot goes back to free and the call waits for the thread's design,
    // which makes two designs in all.
    const auto taken = d.takeNewest (0);
    ASSERT_GE (taken, 0);
    EXPECT_EQ (d.slot (taken).crossoverHz[0], 300.0f);
    EXPECT_EQ (d.slot (taken).request, d.requestGeneration());
    EXPECT_EQ (d.designCount(), 2);

    for (int i = 0; i < CrossoverDesigner::numSlots; ++i)
        EXPECT_EQ (d.slot (i).state.load(), i == 0 || i == taken ? slotInUse : slotFree) << i;

    // The set in use is the newest: nothing to take.
    EXPECT_EQ (d.takeNewest (d.requestGeneration()), -1);
}
