#pragma once

#include "Arguments.h"
#include "HostedModule.h"
#include "ParameterTable.h"

#include <map>

/** Helpers the commands share. */
namespace CommandSupport
{

/** The key=value lines of the --expect-file options (blank lines and # comments skipped);
    throws UsageError for a file that cannot be read or a line without '='. */
juce::StringArray readExpectationFiles (const Arguments& arguments);

/** The bundle named by the first positional argument, as an absolute file. */
juce::File getBundle (const Arguments& arguments);

/** A normalised value away from the default, on the parameter's step grid. */
double pickNonDefault (const ParameterRow& row);

/** Sets every non-bypass parameter away from its default (message thread); returns the
    normalised values set, by VST3 id. */
std::map<Vst::ParamID, double> setNonDefaultValues (const ParameterTable& table, const juce::StringArray& leftAtDefault = {});

/** The instance's state as JUCE's hosting saves it. */
juce::MemoryBlock saveState (juce::AudioPluginInstance& instance);

/** The IComponent part of a hosted state; throws CommandFailure when missing. */
juce::MemoryBlock getComponentState (const juce::MemoryBlock& hostedState);

} // namespace CommandSupport
