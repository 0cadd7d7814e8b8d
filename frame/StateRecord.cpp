/*
 * Saves an effect's parameters, editor size and extra integers as one XML-backed binary record,
 * and restores them. Saving works on a copy of the parameter tree. Loading first runs the checks
 * that can refuse a record, then writes the size and extras, hands the tree to an optional reader,
 * repairs the parameter children and finally replaces the live state.
 */
#include "StateRecord.h"
#include "ParameterTable.h"

#include <cmath>
#include <limits>

namespace Frame
{

namespace
{
    juce::Identifier identifier (std::string_view name)
    {
        return juce::Identifier (juce::String (name.data(), name.size()));
    }

    const juce::Identifier parameterType ("PARAM");
    const juce::Identifier valueProperty ("value");

    /** True when a stored value reads as a number a float parameter can hold. */
    bool isFiniteFloat (const juce::var& stored)
    {
        // The float limit matters as well as finiteness: 1e39 is a finite double but exceeds what
        // a float can hold.
        const auto number = (double) stored;
        return std::isfinite (number) && std::abs (number) <= (double) std::numeric_limits<float>::max();
    }
}

StateRecord::StateRecord (juce::AudioProcessorValueTreeState& parametersToUse, const StateRecordFormat& formatToUse,
                          std::atomic<int>& editorWidth, std::atomic<int>& editorHeight, std::span<std::atomic<int>> extras)
    : parameters (parametersToUse), format (formatToUse), width (editorWidth), height (editorHeight), extraValues (extras)
{
    // Index i must mean the same extra in both lists; the loops below also stop at the shorter
    // one.
    jassert (extras.size() == format.extras.size());
}

int StateRecord::readClamped (const juce::ValueTree& tree, std::string_view property, int minimum, int maximum, int missing)
{
    const auto& v = tree.getProperty (identifier (property), missing);
    // Attributes read back from XML are text, so they are parsed here; text that is no number
    // gives 0 and is then clamped.
    const auto number = v.isString() ? v.toString().getDoubleValue() : (double) v;
    // Clamping happens in double, before the cast, so a stored 1e12 with limits 300..2000 gives
    // 2000 instead of overflowing int.
    return std::isfinite (number) ? (int) juce::jlimit ((double) minimum, (double) maximum, number) : missing;
}

void StateRecord::save (juce::MemoryBlock& destination) const
{
    auto tree = parameters.copyState();

    if (! format.versionProperty.empty())
        tree.setProperty (identifier (format.versionProperty), format.version, nullptr);

    tree.setProperty (identifier (format.widthProperty), width.load(), nullptr);
    tree.setProperty (identifier (format.heightProperty), height.load(), nullptr);

    for (size_t i = 0; i < format.extras.size() && i < extraValues.size(); ++i)
        tree.setProperty (identifier (format.extras[i].property), extraValues[i].load(), nullptr);

    // Runs after the properties are set, so the callback sees the complete tree and can still add
    // to it before it is written.
    if (writeChildren)
        writeChildren (tree);

    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool StateRecord::holdsOwnParameters (const juce::ValueTree& record) const
{
    // With no parameters there are no names to compare, so the tag alone decides.
    if (parameters.processor.getParameters().isEmpty())
        return true;

    // Modules share identifiers such as "mix" or "bypass": a record is this module's when it
    // names at least one parameter and every parameter it names is one of this module's.
    auto named = 0;

    for (const auto& child : record)
    {
        if (! child.hasType (parameterType))
            continue;

        if (parameters.getParameter (child.getProperty ("id").toString()) == nullptr)
            return false;

        ++named;
    }

    return named > 0;
}

void StateRecord::addMissingParametersAtDefault (juce::ValueTree& record) const
{
    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        // A child that is already there keeps its stored value; only absent identifiers get a new
        // one.
        if (ranged == nullptr || record.getChildWithProperty ("id", ranged->getParameterID()).isValid())
            continue;

        juce::ValueTree child (parameterType);
        child.setProperty ("id", ranged->getParameterID(), nullptr);
        child.setProperty (valueProperty, defaultPlainValue (*ranged), nullptr);
        record.appendChild (child, nullptr);
    }
}

void StateRecord::loadNonFiniteValuesAtDefault (juce::ValueTree& record) const
{
    // The loop variable is a handle to shared data, so setting a property on it changes the record
    // itself.
    for (auto child : record)
    {
        if (isFiniteFloat (child.getProperty (valueProperty)))
            continue;

        // Children with an unknown identifier have no default to take and stay as they are.
        if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
            child.setProperty (valueProperty, defaultPlainValue (*parameter), nullptr);
    }
}

bool StateRecord::load (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid() || tree.getType().toString() != juce::String (format.tag.data(), format.tag.size()))
        return false;

    if (! format.versionProperty.empty() && format.readsVersion)
    {
        const auto& stored = tree.getProperty (identifier (format.versionProperty), format.missingVersion);
        const auto number = stored.toString().getDoubleValue();

        // A NaN fails the first test because it never equals itself, and infinity fails the upper
        // bound. With versions 1 to 3 accepted, 2.5 and 4 are refused.
        if (number != std::floor (number) || number < format.oldestVersion || number > format.version)
            return false;

        // An older record needs a migration that succeeds; it works on the local tree, before the
        // stored sizes and extras are read.
        if ((int) number < format.version && (format.migrate == nullptr || ! format.migrate (tree, (int) number)))
            return false;
    }

    // Several modules share a tag; a record with none of this module's parameters is not ours.
    if (format.tagIsShared() && ! holdsOwnParameters (tree))
        return false;

    // Every check that returns false lies above this line, so a refused record leaves size, extras
    // and parameters as they were.
    width.exchange (readClamped (tree, format.widthProperty, format.minWidth, format.maxWidth, format.defaultWidth));
    height.exchange (readClamped (tree, format.heightProperty, format.minHeight, format.maxHeight, format.defaultHeight));

    for (size_t i = 0; i < format.extras.size() && i < extraValues.size(); ++i)
    {
        const auto& extra = format.extras[i];
        extraValues[i].exchange (readClamped (tree, extra.property, extra.minimum, extra.maximum, extra.defaultValue));
    }

    if (readChildren)
        readChildren (tree);

    // Other children go only after the reader has had them. Counting down keeps the indices still
    // to be visited valid when one is removed.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (! tree.getChild (i).hasType (parameterType))
            tree.removeChild (i, nullptr);

    loadNonFiniteValuesAtDefault (tree);

    if (format.missingParametersAtDefault)
        addMissingParametersAtDefault (tree);

    // Comes last because it hands the tree to the live parameters, so the repairs above must be
    // finished by then.
    parameters.replaceState (tree);
    return true;
}

} // namespace Frame
