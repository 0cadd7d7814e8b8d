#pragma once

#include "ControllerProbe.h"

#include <vector>

/** One parameter of a hosted instance, with what JUCE's hosting and the controller tell. */
struct ParameterRow
{
    int index = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
    Vst::ParamID vstId = 0;
    juce::String stringId;              // the JUCE parameter id, when the state reveals it
    juce::String name, label;
    Steinberg::int32 flags = 0;
    int stepCount = 0;
    double defaultNormalised = 0.0;
    juce::String minimumText, maximumText, defaultText;   // as the module shows them
    bool isBypass = false;
    bool isClientBypass = false;        // the bypass JUCE's VST3 client adds for the host
    bool isMidiController = false;      // a "MIDI CC" parameter JUCE's client adds for a MIDI input:
                                        // how a host sends controllers, not a parameter of the effect

    /** The id to show: the JUCE string id if known, else the numeric VST3 id. */
    juce::String getDisplayId() const;
};

/** The parameters of one hosted instance, found by JUCE string id, VST3 id or name. */
class ParameterTable
{
public:
    /** Reads every parameter; the instance's saved state supplies the JUCE string ids. */
    ParameterTable (juce::AudioPluginInstance& instance, const ControllerProbe& probe);

    const std::vector<ParameterRow>& getRows() const noexcept    { return rows; }

    /** Finds a parameter by JUCE string id, VST3 id (decimal) or name; throws UsageError. */
    const ParameterRow& find (const juce::String& key) const;

    /** The bypass parameter, if the module has one. */
    const ParameterRow* findBypass() const;

    /** Every parameter of the effect except the bypass (without the MIDI controllers). */
    std::vector<const ParameterRow*> getNonBypassRows() const;

    /** A plain value as the normalised value the parameter is set to. JUCE-built modules
        report no plain values through VST3, so these go through the parameter's own text
        parsing (IEditController::getParamValueByString); throws UsageError if it refuses. */
    double toNormalised (const ParameterRow& row, double plain) const;

    /** Like toNormalised, but also takes the parameter's own texts (a choice's name, "On"). */
    double parseValue (const ParameterRow& row, const juce::String& text) const;

    /** Parses "id=value" into a parameter and its normalised value. */
    std::pair<const ParameterRow*, double> parseAssignment (const juce::String& assignment) const;

    /** The VST3 id JUCE's client gives a parameter with this string id. */
    static Vst::ParamID vstIdForJuceId (const juce::String& parameterId);

    /** The id JUCE's client gives the bypass parameter it adds itself ('byps'). */
    static constexpr Vst::ParamID clientBypassId = 0x62797073;

private:
    /** For a list parameter: the parsed value if it reads back as the text, else the entry with
        that index; throws UsageError for neither. */
    double checkStep (const ParameterRow& row, const juce::String& text, double parsed) const;

    const ControllerProbe& probe;
    std::vector<ParameterRow> rows;
};
