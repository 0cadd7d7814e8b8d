#pragma once

#include "Expectations.h"
#include "HostedModule.h"
#include "ParameterTable.h"
#include "ValueTextSweep.h"

/** Everything the info command shows about a module: its factory's classes and, through
    JUCE's hosting, its buses, parameters, latency, tail and programs. */
struct ModuleReport
{
    struct Bus
    {
        bool isInput = true;
        juce::String name, currentLayout, defaultLayout;
        bool enabledByDefault = false;
    };

    FactoryDescription factory;
    FactoryClass audioModule;
    std::vector<Bus> buses;
    std::vector<ParameterRow> parameters;
    juce::StringArray acceptedLayouts;
    int latencySamples = 0;
    double tailSeconds = 0.0;
    juce::StringArray programs;
    int hostedProgramCount = 0;
    ValueTextSweep valueTexts;

    /** Gathers the report; the instance is prepared at 48 kHz on the way. */
    static ModuleReport gather (const HostedModule& module, juce::AudioPluginInstance& instance);

    /** The values --expect compares. */
    ReportValues getValues() const;

    /** A readable description, several lines. */
    juce::String describe() const;
};
