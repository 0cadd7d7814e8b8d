/*
 * Lists the keys that can be checked and compares "key=value" strings with the values reported for
 * a module. Each string is split at its first equals sign, its key is looked up in the given
 * values, and matches() decides whether the two values agree. A mismatch is printed and counted,
 * whereas a malformed string or a key absent from the values throws and ends the check at once.
 */
#include "Expectations.h"

#include "Arguments.h"

#include <iostream>

const std::vector<ExpectationKey>& getExpectationKeys()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ExpectationKey> keys {
        { "name",          "the audio module class's name" },
        { "vendor",        "the audio module class's vendor" },
        { "version",       "the audio module class's version" },
        { "sdkVersion",    "the SDK version string of the audio module class" },
        { "category",      "the audio module class's category" },
        { "subCategories", "its sub-categories, e.g. Fx|Tools" },
        { "cardinality",   "its cardinality" },
        { "classFlags",    "its class flags (decimal)" },
        { "factoryVendor", "the factory's vendor" },
        { "url",           "the factory's URL" },
        { "email",         "the factory's e-mail address" },
        { "classes",       "the factory's class categories in order, comma separated" },
        { "parameters",    "the non-bypass parameters' JUCE ids (or VST3 ids) in order, comma separated" },
        { "bypass",        "host: the only bypass is the one JUCE's client adds; plugin: the module's own; none" },
        { "latency",       "the latency in samples after preparing at 48 kHz" },
        { "tail",          "the tail length in seconds" },
        { "programs",      "the program names, comma separated" },
        { "inputs",        "the input buses as name:layout, comma separated" },
        { "outputs",       "the output buses as name:layout, comma separated" },
        { "layouts",       "the main-bus layouts accepted among mono and stereo, comma separated" },
        { "signedZeroTexts", "parameters with a value text that signs a zero (\"-0.0\") across the range and around zero" },
    };

    return keys;
}

namespace
{
    bool isNumber (const juce::String& s)
    {
        return s.trim().isNotEmpty() && s.trim().containsOnly ("0123456789+-.eE");
    }

    bool matches (const juce::String& actual, const juce::String& expected)
    {
        // Different spellings of one number agree, such as 0.5 and 0.50. If just one side looks
        // numeric, the texts must be identical, including case and spaces.
        if (isNumber (actual) && isNumber (expected))
            return std::abs (actual.getDoubleValue() - expected.getDoubleValue()) <= 1.0e-9;

        return actual == expected;
    }
}

int checkExpectations (const ReportValues& values, const juce::StringArray& expectations)
{
    int failures = 0;

    for (const auto& expectation : expectations)
    {
        if (! expectation.containsChar ('='))
            throw UsageError ("--expect needs key=value, got \"" + expectation + "\"");

        // Only the first equals sign separates, so "name=a=b" gives the key "name" and the value
        // "a=b". The key is trimmed but the value is not, and "url=" expects an empty value.
        const auto key = expectation.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto expected = expectation.fromFirstOccurrenceOf ("=", false, false);
        const auto it = values.find (key);

        if (it == values.end())
            throw UsageError ("unknown expectation key \"" + key + "\"");

        if (! matches (it->second, expected))
        {
            std::cerr << "expectation failed: " << key << " is \"" << it->second
                      << "\", expected \"" << expected << "\"" << std::endl;
            // Carries on after a mismatch, so one run shows every value that differs.
            ++failures;
        }
    }

    return failures;
}
