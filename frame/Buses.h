#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <span>
#include <string_view>

namespace Frame
{

/** Which main input and output sets an effect takes. */
enum class MainLayout
{
    sameMonoOrStereo,        // input equals output, mono or stereo
    monoToStereoToo,         // also a mono input feeding a stereo output
    eachDisabledMonoOrStereo // each disabled, mono or stereo, and equal when both are enabled
};

/** An input beside Main, such as a "Sidechain": accepted disabled, mono or stereo. */
struct ExtraInput
{
    std::string_view name;
    bool enabledByDefault = false;
};

/** An effect's buses: stereo "Main" in and out, and its extra stereo inputs in order. */
struct BusPlan
{
    MainLayout main = MainLayout::sameMonoOrStereo;
    std::span<const ExtraInput> extraInputs {};
};

/** A stereo "Sidechain" input, disabled until the host enables it. */
inline constexpr ExtraInput sidechainInput { "Sidechain", false };

/** Bus declarations; derived from the processor only to reach its protected BusesProperties. */
struct Buses : private juce::AudioProcessor
{
    /** Stereo "Main" in and out. */
    static BusesProperties main()
    {
        return BusesProperties()
            .withInput ("Main", juce::AudioChannelSet::stereo(), true)
            .withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    }

    /** Main plus the plan's extra stereo inputs. */
    static BusesProperties of (const BusPlan& plan)
    {
        auto properties = main();

        for (const auto& input : plan.extraInputs)
            properties = properties.withInput (juce::String (input.name.data(), input.name.size()),
                                               juce::AudioChannelSet::stereo(), input.enabledByDefault);

        return properties;
    }
};

/** Sets read pointers to the channels of input bus busIndex in a process block's buffer, where
    they follow the channels of the buses before it: at most pointers.size(), none for a bus the
    processor lacks or the host disabled, and no more than the buffer holds. Returns how many. */
inline int inputBusChannels (const juce::AudioProcessor& processor, const juce::AudioBuffer<float>& buffer, int busIndex,
                             std::span<const float*> pointers) noexcept
{
    if (busIndex < 0 || busIndex >= processor.getBusCount (true))
        return 0;

    const auto first = processor.getChannelIndexInProcessBlockBuffer (true, busIndex, 0);
    const auto available = std::max (0, buffer.getNumChannels() - first);
    const auto count = std::min ({ processor.getChannelCountOfBus (true, busIndex), available, (int) pointers.size() });

    for (int c = 0; c < count; ++c)
        pointers[(size_t) c] = buffer.getReadPointer (first + c);

    return count;
}

/** Main input and output carry the same set, and that set is mono or stereo. */
inline bool isMainLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts)
{
    const auto input = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return input == output
        && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

/** The plan's check: the main rule, and every extra input disabled, mono or stereo. */
inline bool isLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts, const BusPlan& plan)
{
    if (layouts.outputBuses.size() != 1 || layouts.inputBuses.size() != 1 + (int) plan.extraInputs.size())
        return false;

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabledMonoOrStereo = [&] (const juce::AudioChannelSet& set) { return set.isDisabled() || set == mono || set == stereo; };

    if (plan.main == MainLayout::eachDisabledMonoOrStereo)
    {
        const auto input = layouts.getMainInputChannelSet();
        const auto output = layouts.getMainOutputChannelSet();

        if (! disabledMonoOrStereo (input) || ! disabledMonoOrStereo (output)
            || (! input.isDisabled() && ! output.isDisabled() && input != output))
            return false;
    }
    else
    {
        const auto monoToStereo = plan.main == MainLayout::monoToStereoToo
                               && layouts.getMainInputChannelSet() == mono
                               && layouts.getMainOutputChannelSet() == stereo;

        if (! monoToStereo && ! isMainLayoutSupported (layouts))
            return false;
    }

    for (int i = 1; i < layouts.inputBuses.size(); ++i)
    {
        if (! disabledMonoOrStereo (layouts.inputBuses.getReference (i)))
            return false;
    }

    return true;
}

} // namespace Frame
