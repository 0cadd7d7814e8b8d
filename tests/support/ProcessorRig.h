#pragma once

#include "StateBlocks.h"
#include "frame/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace TestSupport
{

/** One of the suite's processors with JUCE running, driven as a host would: prepared, set from
    the editor's side, fed blocks, saved and restored. A test's own rig derives from it and adds
    its material and transport. */
template <typename ProcessorType>
struct ProcessorRig
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<ProcessorType> processor = std::make_unique<ProcessorType>();
    juce::MidiBuffer midi;
    int hostBlockSize = 512; ///< the block size prepare() and run() use unless told another

    /** Tells the processor the rate and block size, then prepares it, in a host's order. */
    void prepare (double rate, int blockSize)
    {
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    void prepare (double rate = 48000.0) { prepare (rate, hostBlockSize); }

    /** Sets a parameter as the editor does: one gesture, in plain units. */
    void set (const juce::String& id, float value) { Frame::setParameterFromUi (processor->core.parameters, id, value); }

    /** A parameter's current plain value. */
    float get (const juce::String& id) const { return processor->core.parameters.getRawParameterValue (id)->load(); }

    /** The value the engine sees for the parameter at index. */
    float value (int index) const { return processor->core.snapshot()[(size_t) index]; }

    /** Processes one block in place, through the host's bypass path when asked. */
    void processBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed = false)
    {
        if (hostBypassed)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);
    }

    /** Runs the signal through in blocks of blockSize (0: the host's) and returns the processed copy. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, bool hostBypassed = false, int blockSize = 0)
    {
        blockSize = blockSize > 0 ? blockSize : hostBlockSize;

        juce::AudioBuffer<float> out (input);

        for (int start = 0; start < out.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, out.getNumSamples() - start);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
            processBlock (view, hostBypassed);
        }

        return out;
    }

    /** How feed() plays its material: the width, the block size (0: the host's), the host's
        bypass path, and what runs after each block (an editor's timer tick, a play head's step). */
    struct Feed
    {
        int channels = 2;
        int blockSize = 0;
        bool hostBypassed = false;
        std::function<void()> afterBlock {};
    };

    /** Plays `samples` samples of generated material through the processor in blocks, as a host
        would: material (channel, n) gives a channel's sample n, counted from the start of this
        call, asked channel after channel within each block. Returns the last block as processed. */
    template <typename Material>
    juce::AudioBuffer<float> feed (int samples, Material&& material, const Feed& how = {})
    {
        const auto blockSize = how.blockSize > 0 ? how.blockSize : hostBlockSize;
        juce::AudioBuffer<float> buffer (how.channels, blockSize);

        for (int start = 0; start < samples; start += blockSize)
        {
            const auto n = std::min (blockSize, samples - start);
            buffer.setSize (how.channels, n, false, false, true);

            for (int c = 0; c < how.channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, (float) material (c, start + i));

            processBlock (buffer, how.hostBypassed);

            if (how.afterBlock)
                how.afterBlock();
        }

        return buffer;
    }

    juce::MemoryBlock state() { return stateOf (*processor); }
    void load (const juce::MemoryBlock& block) { loadState (*processor, block); }
    void load (const juce::String& xml) { loadState (*processor, stateWith (xml)); }

    /** The state the processor saves now with its root changed by edit. */
    juce::MemoryBlock editedState (const std::function<void (juce::XmlElement&)>& edit)
    {
        return TestSupport::editedState (*processor, edit);
    }
};

/** A rig whose processor is prepared at a rate (48 kHz unless told) and blocks of blockSize,
    or left unprepared when asked. */
template <typename ProcessorType, int blockSize = 512>
struct PreparedRig : ProcessorRig<ProcessorType>
{
    explicit PreparedRig (bool prepared = true, double rate = 48000.0)
    {
        this->hostBlockSize = blockSize;

        if (prepared)
            this->prepare (rate);
    }
};

} // namespace TestSupport
