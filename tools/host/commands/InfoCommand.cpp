/*
 * Prints a report on a module and then fails if its values do not meet the expectations from files
 * and --expect options; the report comes first, so it is seen even when a check fails.
 */
#include "Commands.h"
#include "CommandSupport.h"
#include "ModuleReport.h"

#include <iostream>

int runInfo (const Arguments& arguments)
{
    const HostedModule module (CommandSupport::getBundle (arguments));
    const auto instance = module.createInstance();
    const auto report = ModuleReport::gather (module, *instance);

    std::cout << report.describe() << std::flush;

    // The editor's sizes are the editor command's to check.
    juce::StringArray expectations;

    // Only lines from files are filtered; an --expect option that starts with "editor" is still
    // checked.
    for (const auto& line : CommandSupport::readExpectationFiles (arguments))
        if (! line.startsWith ("editor"))
            expectations.add (line);

    expectations.addArray (arguments.getAll ("--expect"));

    if (const auto failures = checkExpectations (report.getValues(), expectations); failures > 0)
        throw CommandFailure (juce::String (failures) + " expectation(s) failed");

    return 0;
}
