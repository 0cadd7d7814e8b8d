/*
 * Turns crossover frequencies into complete filter sets and passes them between two threads
 * without locks. The audio thread publishes a request under a generation counter; poll, run by the
 * designer thread, copies it, claims a free slot, designs into it and marks it ready, and the
 * audio thread takes that slot and later releases it. Slot contents are plain memory guarded by
 * the slot's atomic state alone, so each side touches them only in the states it owns. prepare
 * rewrites all slots, so the audio thread must be idle while it runs.
 */
#include "CrossoverDesign.h"

#include "frame/dsp/Constants.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__linux__)
 #include <pthread.h>
#endif

namespace Tierglide
{

Crossovers constrainCrossovers (float c0, float c1, float c2, double sampleRate) noexcept
{
    const auto top = (float) std::min (sampleRate * 0.45, 12000.0);
    // The lower limit leaves 50 Hz only when the upper one is under 200 Hz, so the range cannot
    // close. At 48 kHz the limits are 50 and 12000 Hz.
    const auto bottom = std::min (top * 0.25f, 50.0f);
    constexpr float s = 1.41421356f;

    Crossovers c { c0, c1, c2 };

    for (auto& value : c)
    {
        // A NaN compares false with both limits and would pass them unchanged, so it is replaced
        // first; an infinity also becomes 1000 Hz instead of a limit.
        if (! std::isfinite (value))
            value = 1000.0f;

        if (value > top)
            value = top;
        else if (value < bottom)
            value = bottom;
    }

    // Half the top leaves room for two half-octave steps above: three values of 12000 at 48 kHz
    // come out near 6000, 8485 and 12000.
    c[0] = std::min (c[0], top * 0.5f);

    if (c[1] > top / s)
        c[1] = top / s;
    else if (c[1] < c[0] * s)
        c[1] = c[0] * s;

    if (c[2] > top)
        c[2] = top;
    else if (c[2] < c[1] * s)
        c[2] = c[1] * s;

    return c;
}

FirGeometry FirGeometry::forRate (double sampleRate) noexcept
{
    FirGeometry g;
    // 48 kHz gives 16 blocks: H = 4096, N = 8193, P = 33, F = ceil (9.375) = 10. 44.1 kHz rounds
    // 14.7 to 15 blocks, so H = 3840. With H a multiple of 256, the last partition holds a single
    // tap.
    g.halfLength = std::clamp ((int) std::round (sampleRate * 0.0853333333333333 / 256.0) * 256, 256, 32768);
    g.firLength = 2 * g.halfLength + 1;
    g.partitions = (g.firLength + splitBlockSize - 1) / splitBlockSize;
    g.crossfadeBlocks = std::max ((int) std::ceil (sampleRate * 0.05 / 256.0), 2);
    return g;
}

int FirGeometry::latency() const noexcept
{
    return halfLength + splitBlockSize;
}

double responseFrequency (int point) noexcept
{
    return 20.0 * std::pow (1000.0, (double) point / (double) (responsePoints - 1));
}

std::vector<float> designLowpassFir (double sampleRate, int numTaps, double cutoffHz)
{
    std::vector<float> taps ((size_t) std::max (numTaps, 1));
    const auto centre = (numTaps - 1) / 2;
    const auto span = (double) std::max (numTaps - 1, 1);
    std::vector<double> exact (taps.size());
    double sum = 0.0;

    for (int j = 0; j < numTaps; ++j)
    {
        // The window is 0 at both ends (0.42 - 0.5 + 0.08) and 1 at the centre tap.
        const auto window = 0.42 - 0.5 * std::cos (Frame::twoPi * j / span) + 0.08 * std::cos (2.0 * Frame::twoPi * j / span);
        const auto offset = (double) (j - centre);
        // At the centre the quotient would be 0 / 0, so its limit stands in.
        const auto sinc = j == centre ? 2.0 * cutoffHz / sampleRate
                                      : std::sin (Frame::twoPi * cutoffHz * offset / sampleRate) / (Frame::pi * offset);
        exact[(size_t) j] = sinc * window;
        sum += exact[(size_t) j];
    }

    for (size_t j = 0; j < taps.size(); ++j)
        taps[j] = (float) (exact[j] / sum);

    return taps;
}

//==============================================================================
FilterSetDesigner::FilterSetDesigner (double sampleRate, const FirGeometry& geometryToUse)
    : rate (sampleRate), geometry (geometryToUse)
{
    const auto responseSize = (size_t) responseFft.getSize();
    re.assign (responseSize, 0.0f);
    im.assign (responseSize, 0.0f);
    partitionRe.assign (2 * splitBlockSize, 0.0f);
    partitionIm.assign (2 * splitBlockSize, 0.0f);

    for (int i = 0; i < 2; ++i)
    {
        halfRe[i].assign ((size_t) splitBins, 0.0f);
        halfIm[i].assign ((size_t) splitBins, 0.0f);
    }
}

void FilterSetDesigner::design (FilterSlot& slot, const Crossovers& c)
{
    slot.crossoverHz = c;
    const auto size = responseFft.getSize();
    const auto n = geometry.firLength, h = geometry.halfLength, p = geometry.partitions;

    for (int f = 0; f < 3; ++f)
    {
        const auto taps = designLowpassFir (rate, n, (double) c[(size_t) f]);

        // The zero-phase amplitude: the spectrum with the centre tap's linear phase removed.
        std::fill (re.begin(), re.end(), 0.0f);
        std::fill (im.begin(), im.end(), 0.0f);
        std::copy (taps.begin(), taps.end(), re.begin());
        responseFft.forward (re.data(), im.data());

        // Turning bin k back by the phase of h samples of delay leaves the amplitude in the real
        // part, with the sign that a magnitude would lose. The product needs 64 bits: k = 65536
        // with h = 32768 is 2^31.
        const auto amplitude = [&] (int k)
        {
            const auto turns = (double) (((std::int64_t) k * h) % size) / (double) size;
            const auto angle = Frame::twoPi * turns;
            return (double) re[(size_t) k] * std::cos (angle) - (double) im[(size_t) k] * std::sin (angle);
        };

        for (int i = 0; i < responsePoints; ++i)
        {
            // The limit keeps k + 1 within bin size / 2, so points above half the rate repeat the
            // value next to it. At 48 kHz and 131072 points, 1000 Hz falls at 2730.67, between
            // bins 2730 and 2731.
            const auto x = std::min (responseFrequency (i) * (double) size / rate, (double) (size / 2 - 1));
            const auto k = (int) std::floor (x);
            const auto t = x - (double) k;
            slot.response[(size_t) f][(size_t) i] = (float) ((1.0 - t) * amplitude (k) + t * amplitude (k + 1));
        }

        // The partitions' half spectra, two partitions per transform.
        for (int j = 0; j < p; j += 2)
        {
            // Taps fill just the first 256 of 512 entries; the zero upper half leaves room for the
            // block convolution's overlap.
            std::fill (partitionRe.begin(), partitionRe.end(), 0.0f);
            std::fill (partitionIm.begin(), partitionIm.end(), 0.0f);

            for (int k = 0; k < splitBlockSize; ++k)
            {
                const auto a = j * splitBlockSize + k, b = a + splitBlockSize;

                if (a < n)
                    partitionRe[(size_t) k] = taps[(size_t) a];

                // P is odd, so the last pass has no second partition: the imaginary input stays
                // zero and the loop below stores one spectrum.
                if (b < n && j + 1 < p)
                    partitionIm[(size_t) k] = taps[(size_t) b];
            }

            partitionFft.forwardRealPair (partitionRe.data(), partitionIm.data(), { halfRe[0].data(), halfIm[0].data() },
                                          { halfRe[1].data(), halfIm[1].data() });

            for (int q = 0; q < 2 && j + q < p; ++q)
            {
                auto* row = slot.partitions.data() + (size_t) (j + q) * FilterSlot::partitionFloats + (size_t) (f * 2 * binStride);
                std::copy (halfRe[q].begin(), halfRe[q].end(), row);
                std::copy (halfIm[q].begin(), halfIm[q].end(), row + binStride);
            }
        }
    }
}

//==============================================================================
CrossoverDesigner::~CrossoverDesigner()
{
    stop();
}

void CrossoverDesigner::prepare (double sampleRate, const FirGeometry& geometry, const Crossovers& crossovers)
{
    // The thread uses both the slots and filterDesigner, so it must be gone before either is
    // replaced.
    stop();
    filterDesigner.reset();
    filterDesigner = std::make_unique<FilterSetDesigner> (sampleRate, geometry);

    for (auto& s : slots)
    {
        s.state.exchange (slotFree);
        s.partitions.assign ((size_t) geometry.partitions * FilterSlot::partitionFloats, 0.0f);
        s.crossoverHz = crossovers;
        s.response = {};
    }

    filterDesigner->design (slots[0], crossovers);
    slots[0].request = 0;
    slots[0].state.exchange (slotInUse);

    for (size_t i = 0; i < 3; ++i)
        requestedHz[i].exchange (crossovers[i]);

    // Generation, lastDesigned and slot 0's request all agree at 0, so poll finds nothing to do
    // until the crossovers change.
    generation.exchange (0);
    lastDesigned = 0;
    lastRequestedHz = crossovers;
    designs.store (0);
}

std::thread CrossoverDesigner::launchThread (CrossoverDesigner& designer)
{
    return std::thread ([&designer] { designer.run(); });
}

void CrossoverDesigner::start()
{
    stop();
    // stop has just raised this flag; left up, it would make run return at once.
    stopRequested.store (false);
    thread = launcher (*this);
}

void CrossoverDesigner::stop() noexcept
{
    // The loop sees the flag only after its current design and sleep, so the join can block for
    // that long.
    stopRequested.exchange (true);

    if (thread.joinable())
        thread.join();
}

bool CrossoverDesigner::poll()
{
    if (filterDesigner == nullptr)
        return false;

    for (;;)
    {
        const auto g = generation.load();
        const auto pending = std::any_of (slots.begin(), slots.end(), [] (const FilterSlot& s) { return s.state.load() == slotReady; });

        // An odd generation means a request is half written. Waiting while a set is ready keeps at
        // most one ready, so takeReady needs no search for the newest.
        if (g == lastDesigned || (g & 1) != 0 || pending)
            return false;

        const Crossovers wanted { requestedHz[0].load(), requestedHz[1].load(), requestedHz[2].load() };

        if (generation.load() != g)
            continue;  // the audio thread wrote meanwhile: read again

        for (auto& s : slots)
        {
            // A failed exchange overwrites expected, so it is set afresh for each slot.
            auto expected = (std::int32_t) slotFree;

            if (s.state.compare_exchange_strong (expected, slotDesigning))
            {
                filterDesigner->design (s, wanted);
                s.request = g;
                lastDesigned = g;
                designs.fetch_add (1);
                // This store comes last: its release order makes the finished set and its request
                // number visible to the thread that takes the slot.
                s.state.store (slotReady, std::memory_order_release);
                return true;
            }
        }

        // With no free slot lastDesigned stays as it was, so a later poll tries again.
        return false;
    }
}

void CrossoverDesigner::run()
{
   #if defined(__linux__)
    // Linux allows 15 characters in a thread name, and this one has exactly 15.
    pthread_setname_np (pthread_self(), "Tierglide xover");
   #endif

    if (stopRequested.load())
        return;

    do
    {
        poll();
        std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::milliseconds (pollMilliseconds));
    } while (! stopRequested.load());
}

void CrossoverDesigner::request (const Crossovers& crossovers) noexcept
{
    if (crossovers == lastRequestedHz)
        return;

    // The count is odd while the three values are being stored and even again afterwards, which
    // lets poll reject a mixed set. This works for one writing thread only.
    generation.fetch_add (1);

    for (size_t i = 0; i < 3; ++i)
        requestedHz[i].store (crossovers[i]);

    generation.fetch_add (1);
    lastRequestedHz = crossovers;
}

int CrossoverDesigner::takeReady() noexcept
{
    for (int i = 0; i < numSlots; ++i)
    {
        auto expected = (std::int32_t) slotReady;

        if (slots[(size_t) i].state.compare_exchange_strong (expected, slotInUse, std::memory_order_acq_rel))
            return i;
    }

    return -1;
}

int CrossoverDesigner::takeNewest (std::int32_t requestInUse) noexcept
{
    // Only the audio thread writes the request, so between its blocks the generation is even and settled.
    const auto wanted = generation.load();

    if (wanted == requestInUse || ! thread.joinable())
        return -1;

    // A designer that stops or stalls must not hang the render: after the deadline the block
    // goes on with the set in use, as a real-time block would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    while (! stopRequested.load() && std::chrono::steady_clock::now() < deadline)
    {
        if (const auto taken = takeReady(); taken >= 0)
        {
            if (slots[(size_t) taken].request == wanted)
                return taken;

            release (taken);  // the designer moves on to the newest request once nothing waits
        }

        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    return -1;
}

void CrossoverDesigner::release (int index) noexcept
{
    // The designer may claim and overwrite the slot right after this store, so the caller must
    // have finished reading it.
    slots[(size_t) index].state.store (slotFree, std::memory_order_release);
}

} // namespace Tierglide
