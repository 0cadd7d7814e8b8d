/*
 * Records a timing guide from incoming MIDI or from onsets on a second audio input. captureBlock
 * turns a block into time-stamped events and pushes them into a FIFO without taking a lock;
 * drainCaptureFifo empties that FIFO under drainMutex and passes the events to the document
 * engine's guide recording. Start and stop markers travel in the same queue as the notes, so their
 * order decides which notes belong to a recording. Played MIDI is also kept in midiGuide under
 * guideMutex, which getMidiGuide copies out.
 */
#include "Processor.h"

#include <algorithm>
#include <cmath>

namespace Chronotone
{

namespace
{
    /** A MIDI event the capture looks at: note off, note on, or all notes off (controller 120
        "all sound off" or 123 "all notes off"). */
    bool isGuideMidi (const juce::uint8* data, int size) noexcept
    {
        if (size < 3)
            return false;

        // The low four bits carry the channel, so a note on for channel 4 (0x93) becomes 0x90
        // here.
        const auto status = data[0] & 0xf0;
        return status == 0x80 || status == 0x90 || (status == 0xb0 && (data[1] == 120 || data[1] == 123));
    }

    CaptureEvent marker (int32_t type, double seconds, int32_t pass) noexcept
    {
        CaptureEvent event;
        event.type = type;
        event.seconds = seconds;
        event.pass = pass;
        return event;
    }
}

//==============================================================================
void Processor::pushCaptureEvent (const CaptureEvent& event) noexcept
{
    // The returned scope publishes the slot when it ends, so the event has to be copied before
    // this method returns. With a full FIFO both block sizes are zero and the event is counted as
    // dropped.
    const auto write = captureFifo.write (1);

    if (write.blockSize1 > 0)
        captureSlots[(size_t) write.startIndex1] = event;
    else if (write.blockSize2 > 0)
        captureSlots[(size_t) write.startIndex2] = event;
    else
        captureDrops.fetch_add (1);
}

void Processor::captureBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                              const juce::AudioPlayHead::PositionInfo& position, int32_t pass) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto rate = sampleRate;
    const auto seconds = hostSeconds.load();
    const auto channelValue = rawValues[(size_t) ParameterIndex::midiChannel]->load();
    // Channel 0 accepts every MIDI channel, and a value that is not finite falls back to it.
    const auto channelFilter = std::isfinite (channelValue) ? std::clamp ((int) std::lround (channelValue), 0, 16) : 0;
    const auto enabled = rawValues[(size_t) ParameterIndex::captureEnabled]->load() >= 0.5f;

    if (enabled != lastCaptureEnabled)
    {
        // The switch change is queued even while the host is stopped, because the drain needs it
        // to open or close the recording.
        pushCaptureEvent (marker (enabled ? CaptureEvent::captureStart : CaptureEvent::captureStop, seconds, pass));
        lastCaptureEnabled = enabled;

        if (enabled)
        {
            // The reference is chosen when capture turns on; later blocks and the drain read this
            // stored choice.
            sidechainCapture.store (referenceIsSidechain());
            onsetDetector.reset();
        }
    }

    const auto sidechain = sidechainCapture.load();
    const auto known = position.getTimeInSamples().hasValue() || position.getTimeInSeconds().hasValue();
    // Without a time from the host an event could not be placed, so nothing is captured then.
    const auto capturesNow = enabled && position.getIsPlaying() && known && std::isfinite (seconds);

    // The "Timing guide" input's channels in this buffer.
    int guideFirst = 0, guideChannels = 0;

    if (const auto* guideBus = getBus (true, 1); guideBus != nullptr && guideBus->isEnabled())
    {
        guideFirst = guideBus->getChannelIndexInProcessBlockBuffer (0);
        // Limits the channels to those the buffer holds: a stereo guide starting at channel 2 of a
        // three-channel buffer gives 1.
        guideChannels = std::clamp (guideBus->getNumberOfChannels(), 0, std::max (0, buffer.getNumChannels() - guideFirst));
    }

    if (capturesNow)
    {
        // Coverage marks the time span that was listened to, even when no note falls in it. A
        // block of 480 samples at 48000 Hz starting at 2.0 s covers 2.0 to 2.01 s. A sidechain
        // without channels yields no coverage.
        if (! sidechain || guideChannels > 0)
        {
            auto coverage = marker (CaptureEvent::coverage, seconds, pass);
            coverage.endSeconds = seconds + numSamples / rate;
            pushCaptureEvent (coverage);
        }

        if (sidechain && guideChannels > 0)
        {
            // A new pass must not inherit detector state from the audio before the jump.
            if (onsetDetector.onsetPass != pass)
            {
                onsetDetector.onsetPass = pass;
                onsetDetector.reset();
            }

            const auto* const* guide = buffer.getArrayOfReadPointers() + guideFirst;

            for (int i = 0; i < numSamples; ++i)
            {
                auto peak = 0.0f;

                for (int c = 0; c < guideChannels; ++c)
                    peak = std::max (peak, std::abs (guide[c][i]));

                // An infinite sample is treated as silence; a NaN already loses the comparison in
                // std::max and leaves the peak as it was.
                if (! std::isfinite (peak))
                    peak = 0.0f;

                if (! onsetDetector.step (peak))
                    continue;

                // An onset becomes a complete short note. At sample 240 of a block starting at 2.0
                // s and 48000 Hz, the note on lies at 2.005 s and the note off at 2.015 s, which
                // may be past the end of the block.
                CaptureEvent on;
                on.seconds = seconds + i / rate;
                on.pass = pass;
                on.note = 60;
                on.velocity = 100;
                on.type = CaptureEvent::noteOn;
                pushCaptureEvent (on);

                auto off = on;
                off.seconds += 0.01;
                off.velocity = 0;
                off.type = CaptureEvent::noteOff;
                pushCaptureEvent (off);
            }
        }
    }

    // A host position or tempo that is not a number counts as not given.
    const auto ppq = position.getPpqPosition();
    const auto bpm = position.getBpm();
    const auto bpmGiven = bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0;
    const auto ppqGiven = ppq.hasValue() && std::isfinite (*ppq) && bpmGiven;
    int count = 0;

    for (const auto metadata : midi)
    {
        // The limit counts every MIDI message, including kinds skipped below, and the whole
        // remainder adds just one to the drop count.
        if (++count > maxMidiEventsPerBlock)
        {
            captureDrops.fetch_add (1);
            break;
        }

        if (! isGuideMidi (metadata.data, metadata.numBytes))
            continue;

        // Counted before the capture checks, so the number also rises while capture is off.
        midiReceived.fetch_add (1);
        const auto at = metadata.samplePosition;

        if (at < 0 || at >= numSamples)
        {
            captureDrops.fetch_add (1);
            continue;
        }

        const auto channel = (metadata.data[0] & 0x0f) + 1;

        if (! capturesNow || sidechain || (channelFilter != 0 && channel != channelFilter))
            continue;

        CaptureEvent event;
        event.seconds = seconds + at / rate;
        event.ppqKnown = ppqGiven;
        // Moves the block's position on to the event: 24000 samples at 48000 Hz are 0.5 s, which
        // at 120 bpm adds one quarter note.
        event.ppq = ppqGiven ? *ppq + (at / rate) * *bpm / 60.0 : 0.0;
        event.bpm = bpmGiven ? *bpm : 0.0;
        event.pass = pass;
        event.channel = channel;
        event.note = metadata.data[1];
        event.velocity = metadata.data[2];

        const auto status = metadata.data[0] & 0xf0;
        // A note on with velocity 0 is a note off in MIDI. For all notes off, the note field holds
        // the controller number.
        event.type = status == 0xb0 ? CaptureEvent::allNotesOff
                   : status == 0x90 && event.velocity > 0 ? CaptureEvent::noteOn
                   : CaptureEvent::noteOff;
        pushCaptureEvent (event);
    }
}

//==============================================================================
void Processor::startGuideRecording (DocumentEngine& recorder)
{
    // Passing this as the owner lets the drain notice later that another instance has taken the
    // recording over.
    recorder.beginGuideRecording ((uint64_t) selectedItem.load(), this, sidechainCapture.load());

    {
        const std::lock_guard lock (guideMutex);
        midiGuide.clear();
        guideEventCount.store (0);
    }

    capturing = true;
}

// Runs in three steps: give up a recording that was lost, replay the queued events in order, then
// bring the recording in line with the switch. guideMutex is taken inside drainMutex, so no code
// may take them the other way round.
void Processor::drainCaptureFifo()
{
    const std::lock_guard drain (drainMutex);

    // Without a recorder the FIFO is still emptied and MIDI still reaches midiGuide.
    auto* recorder = isEditorInstance() ? getEngine() : nullptr;
    auto stopped = false;

    // Another instance took the recording over, or it ended in the engine: this one stops.
    if (capturing && recorder != nullptr)
    {
        if (const auto state = recorder->getGuideRecordingState(); ! state.recording || state.processor != this)
        {
            setHostParameter (ParameterIndex::captureEnabled, 0.0f);
            capturing = false;
            stopped = true;
        }
    }

    drained.clear();
    captureFifo.read (captureFifo.getNumReady()).forEach ([this] (int index) { drained.push_back (captureSlots[(size_t) index]); });

    // After a lost recording the drained events are discarded, and skipping the final check keeps
    // this same call from starting a new one while the switch still reads on.
    if (! stopped)
    {
        std::vector<CaptureEvent> pending;

        for (const auto& event : drained)
        {
            switch (event.type)
            {
                case CaptureEvent::captureStart:
                    if (recorder != nullptr && ! capturing)
                        startGuideRecording (*recorder);

                    break;

                case CaptureEvent::captureStop:
                    if (capturing && recorder != nullptr)
                    {
                        // Notes queued before the stop must reach the engine before the recording
                        // ends.
                        if (! pending.empty())
                            recorder->recordGuideEvents (pending, this);

                        recorder->endGuideRecording (this);
                        capturing = false;
                    }

                    pending.clear();
                    break;

                case CaptureEvent::noteOff:
                case CaptureEvent::noteOn:
                case CaptureEvent::allNotesOff:
                    if (! sidechainCapture.load())
                    {
                        const std::lock_guard lock (guideMutex);

                        // Once the guide is full, later events are left out of it but still go on
                        // to the recording.
                        if (midiGuide.size() < maxMidiGuideEvents)
                            midiGuide.push_back (event);
                        else
                            captureDrops.fetch_add (1);
                    }

                    [[fallthrough]];

                case CaptureEvent::coverage:
                    // Events ahead of the start marker are not recorded, since capturing is still
                    // false when they are replayed.
                    if (capturing && recorder != nullptr)
                        pending.push_back (event);

                    break;

                default:
                    break;
            }
        }

        if (capturing && recorder != nullptr && ! pending.empty())
            recorder->recordGuideEvents (pending, this);

        // The switch and the recording agree again.
        const auto enabled = rawValues[(size_t) ParameterIndex::captureEnabled]->load() >= 0.5f;

        // Covers a marker lost to a full FIFO, or a start that arrived while there was no
        // recorder.
        if (enabled && recorder != nullptr && ! capturing)
        {
            startGuideRecording (*recorder);
        }
        else if (! enabled && capturing && recorder != nullptr)
        {
            recorder->endGuideRecording (this);
            capturing = false;
        }
    }

    const std::lock_guard lock (guideMutex);
    guideEventCount.store ((int32_t) midiGuide.size());
}

std::vector<CaptureEvent> Processor::getMidiGuide()
{
    const std::lock_guard lock (guideMutex);
    return midiGuide;
}

} // namespace Chronotone
