#pragma once

#include "LoudnessTypes.h"

#include "frame/Transport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace Loudness
{

/** EBU R128 / ITU-R BS.1770 loudness on the audio thread, published every 100 ms of audio.

    Two loudness states run side by side: the live state is fed always and gives momentary,
    short-term and peaks; the measurement state is fed only while a measurement runs and gives
    integrated loudness and loudness range.

    State supplies the loudness code and is chosen at compile time, so nothing here is virtual.
    It offers what Ebur128State offers: the constants liveMode and measurementMode; create
    (channels, rate, mode) returning false on failure, and destroy; addFrames (interleaved,
    count); momentary, shortTerm, integrated and loudnessRange (double&) returning false when not
    available; samplePeak, truePeak, previousSamplePeak and previousTruePeak (channel, double&);
    hasShortTermEntries; resetPeaks, resetFilters and resetFull. All but create run on the audio
    thread and must neither allocate nor lock, and all must accept a state that was never created. */
template <typename State>
class BasicLoudnessMeter
{
public:
    BasicLoudnessMeter() = default;
    BasicLoudnessMeter (const BasicLoudnessMeter&) = delete;
    BasicLoudnessMeter& operator= (const BasicLoudnessMeter&) = delete;

    /** (Re)creates both states and resets fully. Throws std::bad_alloc when a state cannot be
        created; the meter is then inactive and its readings stay NaN. */
    void prepare (double newSampleRate, int numChannels, LoudnessReadings& readings)
    {
        active = false;
        liveState.destroy();
        measureState.destroy();
        sampleRate = newSampleRate;
        blockLength = blockLengthFor (newSampleRate);
        // A jump is a move of more than 5 ms, and more than 4 samples, from the expected position.
        jumps = Frame::TransportJumpDetector ({ (std::int64_t) std::max (0.005 * newSampleRate, 4.0) + 1,
                                               Frame::PlayStateChange::compared });
        channels = std::max (0, numChannels);
        clearReadings (readings);

        const auto rate = (unsigned long) std::llround (newSampleRate);

        if (! liveState.create ((unsigned int) channels, rate, State::liveMode)
            || ! measureState.create ((unsigned int) channels, rate, State::measurementMode))
        {
            liveState.destroy();
            measureState.destroy();
            throw std::bad_alloc();
        }

        active = true;
        lastMode = -1;
        lastResetRequests = lastPeakRequests = lastStartRequests = 0;
        resetAll (readings);
    }

    /** Full reset: the live state's filters, histograms and peaks, and a loudness reset. */
    void resetAll (LoudnessReadings& readings) noexcept
    {
        liveState.resetFull();
        resetLoudness (readings);
        blockSamplePeak = blockTruePeak = 0.0;
        readings.samplePeakDb.exchange (LoudnessReadings::none);
        readings.truePeakDb.exchange (LoudnessReadings::none);
        readings.correlation.exchange (LoudnessReadings::none);
        measuring = passCompleted = false;
        jumps.invalidate();
    }

    /** Filter reset of both states: measurements keep their values, the windows refill. The
        publishing block restarts with the states' audio rings, so blocks stay aligned with them. */
    void resetFilters() noexcept
    {
        liveState.resetFilters();
        liveFrames = 0;
        blockFill = 0;
        measureState.resetFilters();
    }

    /** Feeds numFrames interleaved frames, runs the measurement logic and publishes every block. */
    void process (const float* interleaved, int numFrames, int mode, const TransportState& transport,
                  const ControlsCopy& controls, bool holdPeaks, LoudnessReadings& readings, bool pushHistory) noexcept
    {
        if (! active || numFrames <= 0)
            return;

        if (mode != lastMode)
        {
            resetLoudness (readings);
            passCompleted = measuring = false;
            jumps.invalidate();
            lastMode = mode;
        }

        if (controls.resetLoudnessRequests != lastResetRequests)
        {
            lastResetRequests = controls.resetLoudnessRequests;
            resetLoudness (readings);
            passCompleted = false;
            jumps.invalidate();
        }

        if (controls.resetPeakRequests != lastPeakRequests)
        {
            lastPeakRequests = controls.resetPeakRequests;
            liveState.resetPeaks();
            blockSamplePeak = blockTruePeak = 0.0;
            readings.samplePeakDb.exchange (LoudnessReadings::none);
            readings.truePeakDb.exchange (LoudnessReadings::none);
        }

        if (controls.startRequests != lastStartRequests)
        {
            lastStartRequests = controls.startRequests;

            if (mode == singlePass)
            {
                resetLoudness (readings);
                passCompleted = false;
                jumps.invalidate();
            }
        }

        // While playing, the next call is expected where this one ends; a stopped transport is
        // expected to stay where it is, so live input measured while stopped is not cut up.
        bool jumped = false;

        if (transport.positionValid)
            jumped = jumps.update (transport.position, transport.isPlaying, numFrames);
        else
            jumps.invalidate();

        bool nowMeasuring = false;

        if (mode == followTransport)
        {
            nowMeasuring = transport.hasInfo && transport.isPlaying;
        }
        else if (mode == singlePass)
        {
            if (measuring && (! transport.isPlaying || ! controls.running || jumped))
                passCompleted = true;

            nowMeasuring = transport.hasInfo && transport.positionValid && transport.isPlaying
                        && controls.running && ! passCompleted;
        }
        else
        {
            nowMeasuring = controls.running;
        }

        if (nowMeasuring != measuring || jumped)
            measureState.resetFilters();

        measuring = nowMeasuring;

        readings.status.exchange (statusFor (mode, transport));
        feed (interleaved, numFrames, holdPeaks, readings, pushHistory);
    }

    /** Frames per publishing block: 100 ms of audio. */
    static int blockLengthFor (double sampleRate) noexcept { return std::max (1, (int) std::round (sampleRate * 0.1)); }

    bool isActive() const noexcept { return active; }
    bool isMeasuring() const noexcept { return measuring; }
    int getBlockLength() const noexcept { return blockLength; }
    int getNumChannels() const noexcept { return channels; }

private:
    std::int32_t statusFor (int mode, const TransportState& transport) const noexcept
    {
        if ((mode != manual && ! transport.hasInfo) || (mode == singlePass && ! transport.positionValid))
            return positionUnavailable;

        if (passCompleted && mode == singlePass)
            return completed;

        return measuring ? running : paused;
    }

    void feed (const float* interleaved, int numFrames, bool holdPeaks, LoudnessReadings& readings, bool pushHistory) noexcept
    {
        int done = 0;

        while (done < numFrames)
        {
            const auto m = std::min (blockLength - blockFill, numFrames - done);
            const auto* frames = interleaved + (size_t) done * (size_t) channels;

            liveState.addFrames (frames, (size_t) m);

            if (measuring)
            {
                measureState.addFrames (frames, (size_t) m);
                measuredFrames += m;
            }

            liveFrames += m;

            for (int c = 0; c < channels; ++c)
            {
                double peak = 0.0;

                if (liveState.previousSamplePeak ((unsigned int) c, peak))
                    blockSamplePeak = std::max (blockSamplePeak, peak);

                if (liveState.previousTruePeak ((unsigned int) c, peak))
                    blockTruePeak = std::max (blockTruePeak, peak);
            }

            done += m;
            blockFill += m;

            if (blockFill >= blockLength)
            {
                publishBlock (readings, holdPeaks, pushHistory);
                blockFill = 0;
            }
        }
    }

    void publishBlock (LoudnessReadings& readings, bool holdPeaks, bool pushHistory) noexcept
    {
        constexpr auto none = LoudnessReadings::none;
        double value = 0.0;

        const float momentary = liveFrames >= 4 * (std::int64_t) blockLength && liveState.momentary (value) ? (float) value : none;
        const float shortTerm = liveFrames >= 30 * (std::int64_t) blockLength && liveState.shortTerm (value) ? (float) value : none;
        const float integrated = measureState.integrated (value) && std::isfinite (value) ? (float) value : none;
        const float range = measureState.hasShortTermEntries() && std::isfinite (integrated) && measureState.loudnessRange (value)
                              ? (float) value : none;

        if (! std::isnan (momentary) && (std::isnan (maxMomentaryValue) || momentary > maxMomentaryValue))
            maxMomentaryValue = momentary;

        if (! std::isnan (shortTerm) && (std::isnan (maxShortTermValue) || shortTerm > maxShortTermValue))
            maxShortTermValue = shortTerm;

        auto samplePeak = blockSamplePeak;
        auto truePeak = blockTruePeak;

        if (holdPeaks)
        {
            for (int c = 0; c < channels; ++c)
            {
                double peak = 0.0;

                if (liveState.samplePeak ((unsigned int) c, peak))
                    samplePeak = std::max (samplePeak, peak);

                if (liveState.truePeak ((unsigned int) c, peak))
                    truePeak = std::max (truePeak, peak);
            }
        }

        const auto toDb = [] (double linear)
        {
            return linear > 0.0 ? (float) (20.0 * std::log10 (linear)) : -std::numeric_limits<float>::infinity();
        };

        readings.momentary.exchange (momentary);
        readings.shortTerm.exchange (shortTerm);
        readings.integrated.exchange (integrated);
        readings.loudnessRange.exchange (range);
        readings.maxMomentary.exchange (maxMomentaryValue);
        readings.maxShortTerm.exchange (maxShortTermValue);
        readings.samplePeakDb.exchange (toDb (samplePeak));
        readings.truePeakDb.exchange (toDb (std::max (samplePeak, truePeak)));
        readings.measuredSeconds.exchange ((float) ((double) measuredFrames / sampleRate));

        blockSamplePeak = blockTruePeak = 0.0;

        if (pushHistory)
        {
            const auto scope = readings.historyFifo.write (1);

            if (scope.blockSize1 > 0)
                readings.history[(size_t) scope.startIndex1] = { momentary, shortTerm, integrated };
            else if (scope.blockSize2 > 0)
                readings.history[(size_t) scope.startIndex2] = { momentary, shortTerm, integrated };
        }
    }

    /** Restarts the loudness windows and the measurement; the peak interval is left alone. */
    void resetLoudness (LoudnessReadings& readings) noexcept
    {
        liveState.resetFilters();
        measureState.resetFull();
        liveFrames = measuredFrames = 0;
        blockFill = 0;
        maxMomentaryValue = maxShortTermValue = LoudnessReadings::none;

        readings.momentary.exchange (LoudnessReadings::none);
        readings.shortTerm.exchange (LoudnessReadings::none);
        readings.integrated.exchange (LoudnessReadings::none);
        readings.loudnessRange.exchange (LoudnessReadings::none);
        readings.maxMomentary.exchange (LoudnessReadings::none);
        readings.maxShortTerm.exchange (LoudnessReadings::none);
        readings.measuredSeconds.exchange (0.0f);
        readings.resetGeneration.fetch_add (1);
    }

    static void clearReadings (LoudnessReadings& readings) noexcept
    {
        for (auto* field : { &readings.momentary, &readings.shortTerm, &readings.integrated, &readings.loudnessRange,
                             &readings.maxMomentary, &readings.maxShortTerm, &readings.samplePeakDb,
                             &readings.truePeakDb, &readings.correlation })
            field->exchange (LoudnessReadings::none);

        readings.measuredSeconds.exchange (0.0f);
    }

    State liveState;
    State measureState;
    double sampleRate = 48000.0;
    int channels = 0;
    std::int64_t liveFrames = 0;
    std::int64_t measuredFrames = 0;
    Frame::TransportJumpDetector jumps { {} };
    int blockLength = 4800;
    int blockFill = 0;
    int lastMode = -1;
    bool active = false;
    bool measuring = false;
    bool passCompleted = false;
    std::int32_t lastResetRequests = 0;
    std::int32_t lastPeakRequests = 0;
    std::int32_t lastStartRequests = 0;
    double blockSamplePeak = 0.0;
    double blockTruePeak = 0.0;
    float maxMomentaryValue = LoudnessReadings::none;
    float maxShortTermValue = LoudnessReadings::none;
};

} // namespace Loudness
