/*
 * Builds a list of an instance's parameters once, in the constructor, and answers lookups and
 * value conversions from it. Each row joins three sources: JUCE's parameter object, the controller
 * probe, and the string ids found in the saved state. parseAssignment runs the whole path from
 * text to value: find picks the row, parseValue turns the text into a normalised value, and
 * checkStep verifies it for stepped parameters. The table keeps a reference to the probe, which
 * must outlive it.
 */
#include "ParameterTable.h"

#include "Arguments.h"
#include "StateBlob.h"

#include <cmath>
#include <cstdio>

juce::String ParameterRow::getDisplayId() const
{
    return stringId.isNotEmpty() ? stringId : juce::String (vstId);
}

// The hash multiplies the running value by 31 and adds the next character, so "ab" gives 31 * 97 +
// 98 = 3105. The mask clears the top bit, which keeps a negative hash below 2^31.
Vst::ParamID ParameterTable::vstIdForJuceId (const juce::String& parameterId)
{
    // JUCE's client (JUCE_FORCE_USE_LEGACY_PARAM_IDS off, Studio One compatible ids on).
    return (Vst::ParamID) parameterId.hashCode() & 0x7fffffff;
}

ParameterTable::ParameterTable (juce::AudioPluginInstance& instance, const ControllerProbe& probeToUse)
    : probe (probeToUse)
{
    juce::StringArray candidates;
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);

    // If the state cannot be unwrapped or has no component part, there are no candidates and the
    // rows keep an empty stringId.
    if (const auto hosted = StateBlob::unwrap (saved); hosted && hosted->component)
        candidates = StateBlob::findIdentifiers (StateBlob::split (*hosted->component).pluginState);

    auto* bypass = instance.getBypassParameter();
    const auto& parameters = instance.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = parameters[i];
        ParameterRow row;
        row.index = i;
        row.parameter = p;

        // The hosted id is a decimal string. It is read as 64 bits because an unsigned 32-bit id
        // can exceed the range of int.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            row.vstId = (Vst::ParamID) hosted->getParameterID().getLargeIntValue();

        // A hash cannot be turned back into its text, so each candidate is hashed and compared
        // with the id. If several match, the last one stays.
        for (auto& candidate : candidates)
            if (vstIdForJuceId (candidate) == row.vstId)
                row.stringId = candidate;

        row.name = p->getName (1024);
        row.label = p->getLabel();
        row.defaultNormalised = p->getDefaultValue();
        row.defaultText = probe.getText (row.vstId, row.defaultNormalised);
        row.minimumText = probe.getText (row.vstId, 0.0);
        row.maximumText = probe.getText (row.vstId, 1.0);
        row.isBypass = p == bypass;
        row.isMidiController = row.name.startsWith ("MIDI CC ");

        // Without controller info, flags and stepCount stay 0, so the parameter counts as
        // continuous.
        if (const auto info = probe.findParameter (row.vstId))
        {
            row.flags = info->flags;
            row.stepCount = info->stepCount;
            row.isBypass = row.isBypass || (info->flags & Vst::ParameterInfo::kIsBypass) != 0;
        }

        // Must follow both places that set isBypass, since it narrows their final result.
        row.isClientBypass = row.isBypass && row.vstId == clientBypassId;

        rows.push_back (row);
    }
}

// Tries the most specific meaning of the key first; within a pass the first matching row wins. The
// reference points into the table and lives as long as it does.
const ParameterRow& ParameterTable::find (const juce::String& key) const
{
    for (auto& row : rows)
        if (row.stringId.isNotEmpty() && row.stringId == key)
            return row;

    // Finds a parameter by its string id even when the state did not reveal that id, because the
    // hash alone identifies it.
    for (auto& row : rows)
        if (! row.isClientBypass && row.vstId == vstIdForJuceId (key))
            return row;

    if (key.containsOnly ("0123456789") && key.isNotEmpty())
        for (auto& row : rows)
            if (juce::String (row.vstId) == key)
                return row;

    for (auto& row : rows)
        if (row.name == key)
            return row;

    // Comes last, so a parameter whose own id or name is "bypass" takes precedence over the bypass
    // role.
    if (key == "bypass")
        if (auto* row = findBypass())
            return *row;

    throw UsageError ("the module has no parameter \"" + key + "\"");
}

const ParameterRow* ParameterTable::findBypass() const
{
    for (auto& row : rows)
        if (row.isBypass)
            return &row;

    return nullptr;
}

std::vector<const ParameterRow*> ParameterTable::getNonBypassRows() const
{
    std::vector<const ParameterRow*> result;

    for (auto& row : rows)
        if (! row.isBypass && ! row.isMidiController)
            result.push_back (&row);

    return result;
}

double ParameterTable::toNormalised (const ParameterRow& row, double plain) const
{
    // parseValue calls this method only when the probe converts plain values, and this method
    // calls parseValue only when it does not, so the two cannot recurse endlessly.
    if (probe.convertsPlainValues (row.vstId))
        return juce::jlimit (0.0, 1.0, probe.toNormalised (row.vstId, plain));

    char text[64];
    // Seventeen significant digits are enough to bring any finite double back unchanged.
    std::snprintf (text, sizeof (text), "%.17g", plain);
    return parseValue (row, text);
}

double ParameterTable::parseValue (const ParameterRow& row, const juce::String& text) const
{
    const auto trimmed = text.trim();
    const auto isNumber = trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789+-.eE");

    if (isNumber && probe.convertsPlainValues (row.vstId))
        return toNormalised (row, Arguments::parseDouble (trimmed, row.getDisplayId()));

    const auto value = probe.parseText (row.vstId, trimmed);

    // The finite check has to precede jlimit, which would not turn a NaN into a value within 0 to
    // 1.
    if (! value.has_value() || ! std::isfinite (*value))
        throw UsageError (row.getDisplayId() + " does not take the value \"" + text + "\"");

    if (row.stepCount > 0)
        return checkStep (row, trimmed, juce::jlimit (0.0, 1.0, *value));

    return juce::jlimit (0.0, 1.0, *value);
}

std::pair<const ParameterRow*, double> ParameterTable::parseAssignment (const juce::String& assignment) const
{
    if (! assignment.containsChar ('='))
        throw UsageError ("expected id=value, got \"" + assignment + "\"");

    // Splits at the first equals sign only, so "a=b=c" assigns "b=c" to a.
    const auto& row = find (assignment.upToFirstOccurrenceOf ("=", false, false).trim());
    return { &row, parseValue (row, assignment.fromFirstOccurrenceOf ("=", false, false)) };
}

double ParameterTable::checkStep (const ParameterRow& row, const juce::String& text, double parsed) const
{
    // A list parameter may turn text it does not know into its first entry: accept the parse
    // only if it reads back as the text, else take a whole number as the entry's index.
    const auto shown = probe.getText (row.vstId, parsed).trim();
    const auto isNumber = text.containsOnly ("0123456789+-.eE");

    // Numbers are compared by value, so "5" matches a shown "5.0". Text is compared without regard
    // to case.
    if (shown.equalsIgnoreCase (text) || (isNumber && shown.containsOnly ("0123456789+-.eE ")
                                          && juce::approximatelyEqual (shown.getDoubleValue(), text.getDoubleValue())))
        return parsed;

    // With a stepCount of 3, "2" becomes 2 / 3, about 0.667. The caller guarantees a stepCount
    // above 0, so the division is valid.
    if (text.containsOnly ("0123456789") && text.getIntValue() <= row.stepCount)
        return (double) text.getIntValue() / row.stepCount;

    throw UsageError (row.getDisplayId() + " does not take the value \"" + text + "\" (it reads back as \"" + shown + "\")");
}
