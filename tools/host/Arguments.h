#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <stdexcept>
#include <vector>

/** A failure that ends a command: main prints the message as one line and exits non-zero. */
struct CommandFailure : std::runtime_error
{
    explicit CommandFailure (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

/** A command line that was not understood; main exits with 2 for it. */
struct UsageError : CommandFailure
{
    explicit UsageError (const juce::String& message) : CommandFailure (message) {}
};

/** Positional arguments and --options of one command. Options take one value each unless
    declared as flags; an option given several times keeps every value. */
class Arguments
{
public:
    Arguments (const std::vector<juce::String>& words, const juce::StringArray& flagNames);

    int getNumPositionals() const noexcept                      { return (int) positionals.size(); }
    juce::String getPositional (int index, const juce::String& what) const;

    bool hasFlag (const juce::String& name) const;
    bool hasOption (const juce::String& name) const;
    juce::String getOption (const juce::String& name, const juce::String& fallback = {}) const;
    juce::StringArray getAll (const juce::String& name) const;

    double getDouble (const juce::String& name, double fallback) const;
    int getInt (const juce::String& name, int fallback) const;

    /** Fails on any option or flag not in the given list, so typos don't go unnoticed. */
    void rejectUnknown (const juce::StringArray& known) const;

    static double parseDouble (const juce::String& text, const juce::String& what);
    static int parseInt (const juce::String& text, const juce::String& what);

private:
    std::vector<juce::String> positionals;
    std::map<juce::String, juce::StringArray> options;
};
