/*
 * Takes a saved plug-in state apart layer by layer and can rebuild the outermost layer. A blob
 * from JUCE's hosting goes through unwrap to give the component state, split cuts the client's
 * trailer off that, and findIdentifiers searches the plug-in's own bytes that remain. The
 * functions share no state and leave their input unchanged. Input that does not match a layer
 * comes back empty or unsplit instead of raising an error.
 */
#include "StateBlob.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace StateBlob
{

std::optional<HostedState> unwrap (const juce::MemoryBlock& hostedState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostedState.getData(), (int) hostedState.getSize());

    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return std::nullopt;

    HostedState result;

    const auto read = [&xml] (const char* name) -> std::optional<juce::MemoryBlock>
    {
        // A missing element and text that does not decode both give nothing. The text is in
        // MemoryBlock's own Base64 form, which starts with the byte count, so it pairs with
        // toBase64Encoding in wrap.
        if (auto* element = xml->getChildByName (name))
        {
            juce::MemoryBlock block;

            if (block.fromBase64Encoding (element->getAllSubText()))
                return block;
        }

        return std::nullopt;
    };

    result.component = read ("IComponent");
    result.controller = read ("IEditController");
    return result;
}

juce::MemoryBlock wrap (const juce::MemoryBlock& component, const juce::MemoryBlock* controller)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    if (controller != nullptr)
        state.createNewChildElement ("IEditController")->addTextElement (controller->toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

ClientState split (const juce::MemoryBlock& componentState)
{
    ClientState result;
    result.pluginState = componentState;

    const auto size = (uint64_t) componentState.getSize();
    const auto* bytes = static_cast<const char*> (componentState.getData());
    // The fixed parts of the trailer: two 64-bit fields and the magic, 31 bytes. Before the magic
    // sits the private data's size, before that the private data, and before that the other 64-bit
    // field.
    const auto trailerSize = (uint64_t) privateDataMagicSize + 2 * sizeof (uint64_t);

    // The length is tested first, so the comparison never reads ahead of the block's start.
    if (size < trailerSize || std::memcmp (bytes + size - privateDataMagicSize, privateDataMagic, privateDataMagicSize) != 0)
        return result;

    uint64_t privateSize = 0;
    const auto sizeOffset = size - privateDataMagicSize - sizeof (uint64_t);
    // Copied bytewise because the field can sit at any alignment; it is stored little-endian.
    std::memcpy (&privateSize, bytes + sizeOffset, sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    // Subtracting on this side keeps a huge stored size from wrapping round, and guarantees that
    // both offsets below stay within the block.
    if (privateSize > size - trailerSize)
        return result;

    // With 100 bytes and a private size of 20, the size field is at 77, the private data at 57,
    // and the plug-in's state is the first 49 bytes.
    const auto privateOffset = sizeOffset - privateSize;
    result.hasTrailer = true;
    result.privateDataSizeOffset = (size_t) sizeOffset;
    result.privateData = juce::MemoryBlock (bytes + privateOffset, (size_t) privateSize);
    result.pluginState = juce::MemoryBlock (bytes, (size_t) (privateOffset - sizeof (uint64_t)));
    return result;
}

juce::StringArray findIdentifiers (const juce::MemoryBlock& pluginState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());

    if (xml == nullptr)
        xml = juce::parseXML (pluginState.toString());

    juce::StringArray found;

    std::function<void (const juce::XmlElement&)> visit = [&] (const juce::XmlElement& element)
    {
        found.addIfNotAlreadyThere (element.getTagName());

        for (int i = 0; i < element.getNumAttributes(); ++i)
            found.addIfNotAlreadyThere (element.getAttributeValue (i));

        for (auto* child : element.getChildIterator())
            visit (*child);
    };

    if (xml != nullptr)
    {
        visit (*xml);
        return found;
    }

    // A plug-in that keeps its state as JSON: its property names and texts.
    std::function<void (const juce::var&)> visitJson = [&] (const juce::var& value)
    {
        if (auto* object = value.getDynamicObject())
        {
            for (const auto& property : object->getProperties())
            {
                found.addIfNotAlreadyThere (property.name.toString());
                visitJson (property.value);
            }
        }
        else if (auto* array = value.getArray())
        {
            for (const auto& item : *array)
                visitJson (item);
        }
        else if (value.isString())
        {
            found.addIfNotAlreadyThere (value.toString());
        }
    };

    juce::var json;

    if (juce::JSON::parse (pluginState.toString(), json).wasOk())
        visitJson (json);

    return found;
}

int64_t firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto common = juce::jmin (a.getSize(), b.getSize());

    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return (int64_t) i;

    // When one block is a prefix of the other, they differ where the shorter ends: sizes 10 and 12
    // give 10.
    return a.getSize() == b.getSize() ? -1 : (int64_t) common;
}

} // namespace StateBlob
