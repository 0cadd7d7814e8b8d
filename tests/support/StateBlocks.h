#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace TestSupport
{

/** A processor state block holding the given XML, as a host would hand it back. */
inline juce::MemoryBlock stateWith (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

/** The state a processor saves now. */
inline juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** The XML inside a state block (null when there is none). */
inline std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** The state a processor saves now with its root changed by edit. */
inline juce::MemoryBlock editedState (juce::AudioProcessor& processor, const std::function<void (juce::XmlElement&)>& edit)
{
    auto xml = xmlOf (stateOf (processor));
    edit (*xml);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    return edited;
}

/** Hands a state block to a processor as a host reopening a project would. */
inline void loadState (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

} // namespace TestSupport
