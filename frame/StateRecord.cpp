#include "StateRecord.h"

#include <cmath>

namespace Frame
{

namespace
{
    int readClamped (const juce::ValueTree& tree, const char* property, int minimum, int maximum, int missing)
    {
        const auto& v = tree.getProperty (property, missing);
        const auto number = v.isString() ? v.toString().getDoubleValue() : (double) v;
        return std::isfinite (number) ? (int) juce::jlimit ((double) minimum, (double) maximum, number) : missing;
    }
}

void saveStateRecord (juce::AudioProcessorValueTreeState& parameters, const StateRecordFormat& format,
                      const StateValues& values, juce::MemoryBlock& destination)
{
    auto tree = parameters.copyState();
    tree.setProperty ("schema", StateRecordFormat::schema, nullptr);
    tree.setProperty ("editorWidth", values.editorWidth.load(), nullptr);
    tree.setProperty ("editorHeight", values.editorHeight.load(), nullptr);

    for (int i = 0; i < format.numExtras; ++i)
        tree.setProperty (format.extras[(size_t) i].property, values.extras[(size_t) i]->load(), nullptr);

    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool loadStateRecord (juce::AudioProcessorValueTreeState& parameters, const StateRecordFormat& format,
                      StateValues& values, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return false;

    const auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid() || tree.getType().toString() != format.tag)
        return false;

    const auto& schema = tree.getProperty ("schema", StateRecordFormat::schema);

    if (schema.toString().getDoubleValue() != (double) StateRecordFormat::schema)
        return false;

    values.editorWidth.exchange (readClamped (tree, "editorWidth", format.minWidth, StateRecordFormat::maxWidth, format.defaultWidth));
    values.editorHeight.exchange (readClamped (tree, "editorHeight", format.minHeight, StateRecordFormat::maxHeight, format.defaultHeight));

    for (int i = 0; i < format.numExtras; ++i)
    {
        const auto& extra = format.extras[(size_t) i];
        values.extras[(size_t) i]->exchange (readClamped (tree, extra.property, extra.minimum, extra.maximum, extra.defaultValue));
    }

    parameters.replaceState (tree);
    return true;
}

void StateRecord::save (juce::MemoryBlock& destination) const
{
    saveStateRecord (parameters, format, values, destination);
}

bool StateRecord::load (const void* data, int sizeInBytes)
{
    return loadStateRecord (parameters, format, values, data, sizeInBytes);
}

} // namespace Frame
