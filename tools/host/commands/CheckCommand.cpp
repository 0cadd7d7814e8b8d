/*
 * Runs the info, state, stress and realtime commands in turn on one bundle and throws a single
 * CommandFailure that names the steps that failed.
 */
#include "Commands.h"

#include <iostream>

int runCheck (const Arguments& arguments)
{
    const auto bundle = arguments.getPositional (0, "bundle");

    // Rebuilds the --expect options as words for the info step; the other steps get the bundle
    // alone.
    std::vector<juce::String> infoWords { bundle };

    for (auto& e : arguments.getAll ("--expect"))
    {
        infoWords.push_back ("--expect");
        infoWords.push_back (e);
    }

    const std::pair<const char*, std::function<int()>> steps[] {
        { "info",     [&] { return runInfo (Arguments (infoWords, {})); } },
        { "state",    [&] { return runState (Arguments ({ bundle }, {})); } },
        { "stress",   [&] { return runStress (Arguments ({ bundle }, {})); } },
        { "realtime", [&] { return runRealtime (Arguments ({ bundle }, {})); } },
    };

    juce::StringArray failed;

    for (auto& [name, step] : steps)
    {
        std::cout << "== " << name << std::endl;

        // A step that throws counts as failed just like one that returns nonzero, and the loop
        // goes on to the next.
        try
        {
            if (step() != 0)
                failed.add (name);
        }
        catch (const std::exception& e)
        {
            std::cerr << name << ": " << e.what() << std::endl;
            failed.add (name);
        }
    }

    if (! failed.isEmpty())
        throw CommandFailure ("failed: " + failed.joinIntoString (", "));

    std::cout << "== all checks passed" << std::endl;
    return 0;
}
