/*
 * Checks that a module's state survives a save and a load into a second instance. runState moves
 * the first instance's parameters off their defaults, saves it, loads the result into a fresh
 * instance and saves that again, then compares parameter values, state bytes and rendered audio.
 * Both saves happen before render, so processing the test audio cannot influence the states
 * compared. Differences are gathered in one list, printed together and end in a CommandFailure.
 */
#include "BlockRunner.h"
#include "Commands.h"
#include "CommandSupport.h"
#include "Signals.h"
#include "StateBlob.h"

#include <iostream>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // Both instances are made here, so rate, block size and channel layout match and cannot cause
    // a difference themselves. Stereo is used when supported, otherwise mono.
    std::unique_ptr<juce::AudioPluginInstance> createPrepared (const HostedModule& module)
    {
        auto instance = module.createInstance();
        BlockRunner::prepare (*instance, sampleRate, blockSize, BlockRunner::supportsChannels (*instance, 2) ? 2 : 1);
        return instance;
    }

    juce::String describeDifference (const char* what, const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        const auto at = StateBlob::firstDifference (a, b);
        const auto excerpt = [at] (const juce::MemoryBlock& m)
        {
            // The window runs from 16 bytes before the difference to 48 from it on: byte 100 shows
            // 84 to 147, byte 5 shows 0 to 52. A block that ends before the window starts gives an
            // empty excerpt instead of a wrapped unsigned length.
            const auto start = (size_t) juce::jmax ((int64_t) 0, at - 16);
            const auto end = juce::jmin (m.getSize(), (size_t) at + 48);
            return start < end ? juce::String::toHexString (static_cast<const char*> (m.getData()) + start, (int) (end - start)) : juce::String();
        };

        return juce::String (what) + " states differ: " + juce::String (a.getSize()) + " vs " + juce::String (b.getSize())
               + " bytes, first difference at byte " + juce::String (at) + "\n    saved:    " + excerpt (a)
               + "\n    reloaded: " + excerpt (b);
    }

    // Renders half a second, 24000 samples, from a fixed seed, so both instances get the same
    // input. The buffer is input and output at once and therefore takes the larger channel count.
    // The reset comes first so that history from earlier processing does not colour the result.
    juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance)
    {
        auto audio = Signals::noise (juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                     (int) sampleRate / 2, 0.5f, 7);
        instance.reset();
        BlockRunner::process (instance, audio, { blockSize, {}, {}, {}, {} });
        return audio;
    }
}

int runState (const Arguments& arguments)
{
    // Declared before the instances, so it is destroyed after them.
    const HostedModule module (CommandSupport::getBundle (arguments));
    juce::StringArray problems;

    // The original: parameters away from their defaults, delivered to the processor.
    const auto original = createPrepared (module);
    const ParameterTable table (*original, module.getProbe());
    // Parameters that a state load sets back to their defaults by design stay at their defaults.
    juce::StringArray resets;

    // The option may be repeated, and each use may hold a comma-separated list. Trimming has to
    // precede the removal of empty entries: in "a, ,b" the blank middle entry becomes empty first
    // and is then dropped.
    for (const auto& list : arguments.getAll ("--resets"))
        resets.addTokens (list, ",", {});

    resets.trim();
    resets.removeEmptyStrings();
    const auto setValues = CommandSupport::setNonDefaultValues (table, resets);
    // The values have to reach the processor before they are read back and saved.
    BlockRunner::settle (*original);

    // Confirms the starting point: a parameter stuck at its default would compare equal later
    // without having tested anything. setValues.at throws for a missing id, so the map must cover
    // each of these rows, those named in resets included.
    for (auto* row : table.getNonBypassRows())
        if (std::abs (row->parameter->getValue() - setValues.at (row->vstId)) > 1.0e-6)
            problems.add (row->getDisplayId() + " did not take the value set: " + juce::String (row->parameter->getValue())
                          + " instead of " + juce::String (setValues.at (row->vstId)));

    const auto saved = CommandSupport::saveState (*original);
    const auto savedHosted = StateBlob::unwrap (saved);
    const auto savedComponent = CommandSupport::getComponentState (saved);

    // A fresh instance restored from it.
    const auto restored = createPrepared (module);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    BlockRunner::settle (*restored);

    const auto& originalParameters = original->getParameters();
    const auto& restoredParameters = restored->getParameters();

    if (originalParameters.size() != restoredParameters.size())
        problems.add ("the instances have different parameter counts");

    // Parameters are paired by position, and the table row at the same index supplies the name.
    // The smaller count bounds the loop, so unequal lists are still compared as far as both reach.
    for (int i = 0; i < juce::jmin (originalParameters.size(), restoredParameters.size()); ++i)
    {
        const auto a = originalParameters[i]->getValue(), b = restoredParameters[i]->getValue();

        // A stepped parameter reads back at its snapped value, which shows as the same text.
        if (std::abs (a - b) > 1.0e-6f && originalParameters[i]->getText (a, 64) != restoredParameters[i]->getText (b, 64))
            problems.add ("parameter " + table.getRows()[(size_t) i].getDisplayId() + " is " + juce::String (b, 7)
                          + " after loading, " + juce::String (a, 7) + " when saved");
    }

    const auto resaved = CommandSupport::saveState (*restored);
    const auto resavedHosted = StateBlob::unwrap (resaved);
    const auto resavedComponent = CommandSupport::getComponentState (resaved);

    // The bytes must match exactly, so a module has to write equal state in the same way both
    // times.
    if (savedComponent != resavedComponent)
        problems.add (describeDifference ("component", savedComponent, resavedComponent));

    // Presence is compared first, so the second branch can dereference both sides after testing
    // one. Two absent controller states count as a match.
    if (savedHosted->controller.has_value() != resavedHosted->controller.has_value())
        problems.add ("only one of the saved states has an IEditController state");
    else if (savedHosted->controller && *savedHosted->controller != *resavedHosted->controller)
        problems.add (describeDifference ("controller", *savedHosted->controller, *resavedHosted->controller));

    // Both instances, reset, must turn the same input into the same output.
    const auto a = render (*original);
    const auto b = render (*restored);
    float largest = 0.0f;

    // The bounds come from a alone; b has the same shape because both instances were prepared
    // alike.
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    // The limit is a peak difference of 1.0e-6, about -120 dB relative to full scale, which leaves
    // room for rounding.
    if (! (largest <= 1.0e-6f))
        problems.add ("the instances' outputs differ by up to " + juce::String (largest));

    std::cout << "state: " << table.getNonBypassRows().size() << " parameter(s) set, component state "
              << savedComponent.getSize() << " bytes" << std::endl;

    for (auto& p : problems)
        std::cerr << "  " << p << std::endl;

    if (! problems.isEmpty())
        throw CommandFailure (juce::String (problems.size()) + " difference(s) between the saved and the restored instance");

    std::cout << "state: the restored instance matches (parameters, saved states and output)" << std::endl;
    return 0;
}
