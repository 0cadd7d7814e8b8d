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

    if (const auto failures = checkExpectations (report.getValues(), arguments.getAll ("--expect")); failures > 0)
        throw CommandFailure (juce::String (failures) + " expectation(s) failed");

    return 0;
}
