#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

namespace Frame
{

/** Prints what a host check can expect of an effect, as key=value lines, from the processor's
    own tables: its parameter identifiers (without the bypass, with the MIDI controller
    parameters JUCE's client adds for a MIDI input), whether it has a bypass
    parameter, and its editor's smallest, default and largest size. */
template <typename Processor>
int printHostExpectations()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Processor processor;

    juce::StringArray ids;
    const auto* bypass = processor.getBypassParameter();

    for (auto* parameter : processor.getParameters())
        if (parameter != bypass)
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                ids.add (withId->getParameterID());

    // With a MIDI input, JUCE's VST3 client adds 16 channels x 130 controllers of "MIDI CC"
    // parameters after the effect's own, numbered from its managed-parameter offset 'mdm\0'.
    if (processor.acceptsMidi())
        for (int i = 0; i < 16 * 130; ++i)
            ids.add (juce::String (0x6d636d00 + i));

    std::cout << "parameters=" << ids.joinIntoString (",") << "\n"
              << "bypass=" << (bypass != nullptr ? "plugin" : "host") << "\n";

    if constexpr (requires { Processor::Traits::state; })
    {
        const auto& state = Processor::Traits::state;
        std::cout << "editorMin=" << state.minWidth << "x" << state.minHeight << "\n"
                  << "editorDefault=" << state.defaultWidth << "x" << state.defaultHeight << "\n"
                  << "editorMax=" << state.maxWidth << "x" << state.maxHeight << "\n";
    }

    return 0;
}

} // namespace Frame
