/*
 * Splits a command's words into positionals and named options, then answers lookups on them with
 * fallbacks and strict number parsing. The constructor does all the splitting; option names keep
 * their leading dashes, so lookups must pass them too. Bad input ends in a UsageError that names
 * the option or argument at fault.
 */
#include "Arguments.h"

#include <cmath>

Arguments::Arguments (const std::vector<juce::String>& words, const juce::StringArray& flagNames)
{
    for (size_t i = 0; i < words.size(); ++i)
    {
        const auto& word = words[i];

        // Two dashes make an option, so a word such as -5 counts as a positional.
        if (! word.startsWith ("--"))
        {
            positionals.push_back (word);
            continue;
        }

        auto name = word.upToFirstOccurrenceOf ("=", false, false);

        // An equals sign wins over the flag list. Without one, a non-flag takes the next word
        // whatever it looks like, and ++i keeps that word from being read again: "--rate 48000"
        // uses up both words.
        if (word.containsChar ('='))
            options[name].add (word.fromFirstOccurrenceOf ("=", false, false));
        else if (flagNames.contains (name))
            options[name].add ("1");
        else if (i + 1 < words.size())
            options[name].add (words[++i]);
        else
            throw UsageError (name + " needs a value");
    }
}

juce::String Arguments::getPositional (int index, const juce::String& what) const
{
    if (index >= (int) positionals.size())
        throw UsageError ("missing " + what);

    return positionals[(size_t) index];
}

bool Arguments::hasFlag (const juce::String& name) const     { return options.count (name) > 0; }
bool Arguments::hasOption (const juce::String& name) const   { return options.count (name) > 0; }

juce::String Arguments::getOption (const juce::String& name, const juce::String& fallback) const
{
    const auto it = options.find (name);
    // The last value given wins: "--rate=1 --rate=2" yields 2. A stored list is never empty,
    // because an entry is created only together with its first value, so the index is valid.
    return it != options.end() ? it->second[it->second.size() - 1] : fallback;
}

juce::StringArray Arguments::getAll (const juce::String& name) const
{
    const auto it = options.find (name);
    return it != options.end() ? it->second : juce::StringArray();
}

double Arguments::getDouble (const juce::String& name, double fallback) const
{
    return hasOption (name) ? parseDouble (getOption (name), name) : fallback;
}

int Arguments::getInt (const juce::String& name, int fallback) const
{
    return hasOption (name) ? parseInt (getOption (name), name) : fallback;
}

void Arguments::rejectUnknown (const juce::StringArray& known) const
{
    for (const auto& [name, values] : options)
        if (! known.contains (name))
            throw UsageError ("unknown option " + name);
}

double Arguments::parseDouble (const juce::String& text, const juce::String& what)
{
    const auto trimmed = text.trim();
    char* end = nullptr;
    const auto value = std::strtod (trimmed.toRawUTF8(), &end);

    // strtod leaves end at the first character it couldn't use, so "12x" stops at the x and is
    // refused. Empty text needs its own test, since there end already points at the terminator.
    if (trimmed.isEmpty() || end == nullptr || *end != 0)
        throw UsageError (what + ": \"" + text + "\" is not a number");

    return value;
}

int Arguments::parseInt (const juce::String& text, const juce::String& what)
{
    const auto value = parseDouble (text, what);

    // The limit of 2.0e9 lies below the largest 32-bit int, 2147483647, so the cast can't
    // overflow. "1e3" passes as 1000; 2.5, infinities and NaN are refused.
    if (! std::isfinite (value) || value != std::floor (value) || std::abs (value) > 2.0e9)
        throw UsageError (what + ": \"" + text + "\" is not a whole number");

    return (int) value;
}
