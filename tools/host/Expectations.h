#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** The keys that info --expect can check, with what each one means. */
struct ExpectationKey
{
    const char* key;
    const char* meaning;
};

const std::vector<ExpectationKey>& getExpectationKeys();

/** Values of a module by expectation key. */
using ReportValues = std::map<juce::String, juce::String>;

/** Compares "key=value" expectations with a module's values; prints one line per mismatch
    to stderr and returns how many differ. Numbers compare numerically. Throws UsageError
    for a key that is not in the table. */
int checkExpectations (const ReportValues& values, const juce::StringArray& expectations);
