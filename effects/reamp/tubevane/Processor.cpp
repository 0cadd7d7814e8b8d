/*
 * Drives the audio side of the processor: construction, preparation, block processing and the
 * return of replaced objects. A block reads the parameter values under the sequence counter, may
 * adopt one rig waiting in pendingRig, then runs the engine in short chunks while the old cabinet
 * fades into the new one. The audio thread frees nothing itself: replaced convolvers and emptied
 * rigs go into the retired queue, which the timer, preparation and destructor drain. Preparation
 * rebuilds the engine and cabinet directly, so it must not overlap with processing.
 */
#include "Processor.h"

#include "TubevaneEditor.h"

#include "frame/ui/DocumentationButton.h"

#include <algorithm>

namespace Tubevane
{

juce::File Processor::defaultLastCabinetFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velmora/Tubevane/last-cabinet.txt");
}

juce::File Processor::defaultFactoryFolder()
{
    return Velmora::DocumentationButton::bundleBaseFolder().getChildFile ("IRs/Tubevane");
}

Processor::Processor() : Processor (defaultLastCabinetFile(), defaultFactoryFolder()) {}

Processor::Processor (const juce::File& lastCabinet, const juce::File& factory)
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses)),
      lastCabinetFile (lastCabinet),
      factoryFolder (factory)
{
    core.analysisBus.editorOpen.store (0);

    // All three start from the same sanitised values. restoreCabinet may then change the IR gain
    // and takes rigReference again, so it has to run after these lines.
    lastSnapshot = readRigSnapshot();
    ampReference = lastSnapshot;
    rigReference = lastSnapshot;
    restoreCabinet();

    startTimerHz (5);
}

Processor::~Processor()
{
    // The order matters: the job thread must have ended before the slot is emptied, or a late job
    // could publish another rig into it.
    stopTimer();
    jobs.shutdown();
    pendingRig.take();
    currentConvolver.reset();
    previousConvolver.reset();
    drainRetired();
}

//==============================================================================
void Processor::prepareToPlay (double hostRate, int)
{
    const std::scoped_lock lock (prepareLock);

    // The host does not process while it prepares: the audio thread's members are ours here.
    pendingRig.take();
    // Both convolvers belong to the previous preparation. The loaded cabinet gets a new one below,
    // at full level at once because the crossfade is cleared too.
    currentConvolver.reset();
    previousConvolver.reset();
    drainRetired();
    crossfadeRemaining = 0;

    core.prepare (hostRate, [this] (double rate, const auto&) {
        lastSnapshot = readRigSnapshot();
        auto values = lastSnapshot;

        // An offline render prepares the engine with the offline row's choice in place of the live
        // one. Only this copy is changed; lastSnapshot keeps the real parameter values.
        if (isNonRealtime())
            values[Row::live] = values[Row::offline];

        engine.prepare (rate, values);
        return engine.maxLatency();
    });

    // Takes the core's rate rather than hostRate, which may be zero or non-finite, so the cabinet
    // below is built for a usable rate.
    sampleRate.store (core.sampleRate());

    if (const auto ir = getCurrentIr(); ir != nullptr && core.isPrepared())
    {
        // Without memory for the cabinet the rig stays muted rather than failing the host.
        if (! Frame::prepareSafely ([&] { currentConvolver = std::make_unique<CabinetConvolver> (*ir, sampleRate.load()); }))
            currentConvolver.reset();
    }

    // The engine has just been prepared for the current mode, so a change flagged earlier need not
    // reset it again in the first block.
    modeChanged.store (false);
}

void Processor::setNonRealtime (bool isNonRealtime) noexcept
{
    const auto was = juce::AudioProcessor::isNonRealtime();
    juce::AudioProcessor::setNonRealtime (isNonRealtime);

    // Hosts may repeat the same mode; only a real change makes the next prepared block reset the
    // engine and convolvers.
    if (was != isNonRealtime)
        modeChanged.store (true);
}

void Processor::retire (std::unique_ptr<CabinetConvolver> convolver, std::unique_ptr<PreparedRig> rig) noexcept
{
    // Callers check for a free slot first; should none be free, the objects would be kept alive
    // rather than freed here.
    if (! retired.retire (convolver, rig))
    {
        jassertfalse;
        convolver.release();
        rig.release();
    }
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    // The counter is read and the slot peeked before beginBlock takes its snapshot. A rig
    // published after the peek waits for a later block instead of being paired with values read
    // too early.
    const auto sequence = rigSequence.readBegin();
    auto* waiting = pendingRig.peek();
    const auto block = core.beginBlock (buffer);

    // Nothing is built before the first preparation: the muted rig is silence.
    if (! block.prepared)
    {
        buffer.clear();
        return;
    }

    // The block's values: fresh ones unless a rig was being written meanwhile.
    auto snapshot = lastSnapshot;
    const auto consistent = rigSequence.readIsConsistent (sequence);

    // If a writer was active, the whole previous snapshot is reused, so a block never mixes rows
    // of the old and new rig.
    if (consistent)
        snapshot = sanitiseRigSnapshot (block.snapshot);

    const auto rate = core.sampleRate();

    // A finished fade means previousConvolver is empty, so the moves below free nothing on this
    // thread. Adoption needs two retirements, the emptied rig now and the old cabinet after its
    // fade, hence the demand for spare slots.
    if (consistent && waiting != nullptr && crossfadeRemaining == 0 && retired.freeSlots() > 2)
    {
        if (auto* claimed = pendingRig.claim (waiting))
        {
            std::unique_ptr<PreparedRig> rig (claimed);

            if (rig->hasValues)
                snapshot = rig->values;

            // The flag is separate from the pointer: a rig that has it set with a null convolver
            // fades the current cabinet out to none.
            if (rig->hasConvolver)
            {
                previousConvolver = std::move (currentConvolver);
                currentConvolver = std::move (rig->convolver);
                crossfadeRemaining = crossfadeLength (rate);
            }

            retire (nullptr, std::move (rig));
        }
    }

    lastSnapshot = snapshot;

    if (modeChanged.exchange (false))
    {
        engine.reset();
        engine.jumpToInstance ((int) snapshot[isNonRealtime() ? Row::offline : Row::live]);

        for (auto* convolver : { currentConvolver.get(), previousConvolver.get() })
            if (convolver != nullptr)
                convolver->reset();
    }

    if (block.resetDue())
    {
        engine.reset();

        for (auto* convolver : { currentConvolver.get(), previousConvolver.get() })
            if (convolver != nullptr)
                convolver->reset();
    }

    const auto numChannels = std::min (block.inputs, block.outputs);

    // Checked only after adoption and resets, so those still take effect in a block with no
    // channel to process.
    if (numChannels == 0)
    {
        buffer.clear();
        return;
    }

    const auto fadeLength = crossfadeLength (rate);
    const auto offline = isNonRealtime();
    const auto numSamples = buffer.getNumSamples();
    float* channels[2] {};

    // A block of 100 samples runs as chunks of 32, 32, 32 and 4.
    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const auto length = std::min (maxChunk, numSamples - offset);

        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, offset);

        ChunkContext context;
        context.channels = channels;
        context.numChannels = numChannels;
        context.numSamples = length;
        context.snapshot = &snapshot;
        context.newConvolver = currentConvolver.get();
        context.oldConvolver = previousConvolver.get();
        // Position of the fade at the chunk's first sample, from 0 for the old cabinet to 1 for
        // the new. At 48 kHz the fade lasts 2400 samples, so the second chunk of 32 starts at 1 -
        // 2368 / 2400, about 0.013.
        context.rampStart = 1.0f - (float) crossfadeRemaining / (float) fadeLength;
        context.forceBypass = hostBypassed;
        context.meters = core.analysisBus.peaks.data();
        context.offline = offline;
        context.rampStep = crossfadeRemaining < 1 ? 0.0f : 1.0f / (float) fadeLength;
        engine.processChunk (context);

        if (crossfadeRemaining > 0)
            crossfadeRemaining = std::max (0, crossfadeRemaining - length);

        if (crossfadeRemaining == 0 && previousConvolver != nullptr)
        {
            // With the queue full the old cabinet stays one more chunk rather than being freed here.
            if (retired.freeSlots() == 0)
                crossfadeRemaining = 1;
            else
                retire (std::move (previousConvolver), nullptr);
        }
    }

    activeOversampling.store (engine.currentInstance());
    oversamplingSwitching.store (engine.isSwitching());
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new TVUI::Editor (*this);
}

} // namespace Tubevane
