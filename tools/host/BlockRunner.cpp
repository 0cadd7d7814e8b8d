/*
 * Prepares a hosted plug-in instance for a channel count and runs audio through it in blocks. The
 * usual order is prepare, enableFurtherInputs if a sidechain is wanted, then process or settle.
 * Preparation happens on the calling thread, while process moves the block loop to an audio thread
 * and waits for it. The plan's callbacks run inside that loop, on the audio thread.
 */
#include "BlockRunner.h"

#include "Arguments.h"
#include "AudioThread.h"

namespace BlockRunner
{

namespace
{
    juce::AudioProcessor::BusesLayout layoutFor (juce::AudioPluginInstance& instance, int numChannels)
    {
        // Starts from the current layout and replaces only the first bus on either side, so
        // further buses keep their state. An instance without inputs, such as a generator, has
        // just its output set.
        auto layout = instance.getBusesLayout();
        const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);

        if (! layout.inputBuses.isEmpty())
            layout.inputBuses.getReference (0) = set;

        if (! layout.outputBuses.isEmpty())
            layout.outputBuses.getReference (0) = set;

        return layout;
    }
}

bool supportsChannels (juce::AudioPluginInstance& instance, int numChannels)
{
    instance.releaseResources();
    return instance.checkBusesLayoutSupported (layoutFor (instance, numChannels));
}

void prepare (juce::AudioPluginInstance& instance, double sampleRate, int maxBlockSize, int numChannels)
{
    // Resources are released first because the bus layout must not change while the instance is
    // prepared.
    instance.releaseResources();

    if (! instance.setBusesLayout (layoutFor (instance, numChannels)))
        throw CommandFailure ("the module does not accept " + juce::String (numChannels) + " channel(s) on its main buses");

    instance.setNonRealtime (false);
    instance.prepareToPlay (sampleRate, maxBlockSize);
}

void enableFurtherInputs (juce::AudioPluginInstance& instance)
{
    auto layout = instance.getBusesLayout();

    if (layout.inputBuses.size() < 2)
        throw CommandFailure ("the module has no input besides its main one");

    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = juce::AudioChannelSet::stereo();

    instance.releaseResources();

    if (! instance.setBusesLayout (layout))
        throw CommandFailure ("the module does not accept a stereo sidechain");

    // Reuses the rate and block size the instance already holds, so prepare must have run before.
    instance.prepareToPlay (instance.getSampleRate(), instance.getBlockSize());
}

void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, const Plan& plan)
{
    // Input and output share one buffer, so it needs the larger total: a stereo main input plus a
    // stereo sidechain and a stereo output make 4 channels.
    const auto numChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    const auto maxBlock = juce::jmax (1, instance.getBlockSize());

    if (audio.getNumChannels() < numChannels)
        throw CommandFailure ("the audio has fewer channels than the module's buses");

    runOnAudioThread ([&]
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (numChannels, maxBlock);

        for (int start = 0, index = 0; start < audio.getNumSamples(); ++index)
        {
            auto n = plan.nextBlockSize ? plan.nextBlockSize (index) : plan.blockSize;
            // Keeps a block within the prepared size and the audio left; 1000 samples at a size of
            // 512 run as 512 and 488. The lower bound of 1 makes the loop advance even if the
            // callback returns 0.
            n = juce::jlimit (1, juce::jmin (maxBlock, audio.getNumSamples() - start), n);

            if (plan.beforeBlock)
                plan.beforeBlock (start, n);

            // The last argument keeps the existing allocation, so changing to a smaller block
            // doesn't allocate on the audio thread.
            block.setSize (numChannels, n, false, false, true);

            for (int c = 0; c < numChannels; ++c)
                block.copyFrom (c, 0, audio, c, start, n);

            midi.clear();

            if (plan.addMidi)
                plan.addMidi (index, n, midi);

            if (plan.isBypassed && plan.isBypassed (index))
                instance.processBlockBypassed (block, midi);
            else
                instance.processBlock (block, midi);

            // Copies back the sidechain channels too, so they end up with whatever the instance
            // left in them.
            for (int c = 0; c < numChannels; ++c)
                audio.copyFrom (c, start, block, c, 0, n);

            start += n;
        }
    });
}

void settle (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> silence (juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                      juce::jmax (1, juce::jmin (64, instance.getBlockSize())));
    silence.clear();
    // The default plan asks for 512 samples, which process cuts to this buffer's length of at most
    // 64, giving a single block. The reset has to come afterwards, once the values have been
    // delivered.
    process (instance, silence, {});
    instance.reset();
}

} // namespace BlockRunner
