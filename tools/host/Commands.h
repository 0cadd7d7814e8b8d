#pragma once

#include "Arguments.h"

#include <vector>

/** One sub-command of velmora-host: how it is called, what it does and its entry point. */
struct Command
{
    const char* name;
    const char* usage;
    const char* summary;
    juce::StringArray flags;     // options without a value
    juce::StringArray options;   // options with a value
    int (*run) (const Arguments&);
    bool hidden = false;         // internal sub-commands, left out of --help
};

/** Every command, in the order --help lists them. */
const std::vector<Command>& getCommands();

int runInfo (const Arguments&);
int runProcess (const Arguments&);
int runState (const Arguments&);
int runStress (const Arguments&);
int runRealtime (const Arguments&);
int runFuzzState (const Arguments&);
int runFuzzStateChild (const Arguments&);
int runCheck (const Arguments&);
int runEditor (const Arguments&);
int runBench (const Arguments&);
