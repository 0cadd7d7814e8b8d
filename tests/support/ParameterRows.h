#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <span>

namespace TestSupport
{

/** What a host sees of one parameter before anyone touches it. A NaN default or a null text
    leaves that column unchecked. */
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum, maximum;
    float defaultValue;
    const char* defaultText;
};

/** Checks that the processor offers exactly these parameters in this order, each ranged and of
    version 1, with its id, name, range, default and default text. */
inline void expectParameters (juce::AudioProcessor& processor, std::span<const ParameterRow> rows)
{
    const auto& parameters = processor.getParameters();
    ASSERT_EQ ((size_t) parameters.size(), rows.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (p, nullptr) << row.id;
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 1) << row.id;
        EXPECT_EQ (p->getName (64), row.name);
        EXPECT_EQ (p->getNormalisableRange().start, row.minimum) << row.id;
        EXPECT_EQ (p->getNormalisableRange().end, row.maximum) << row.id;

        if (! std::isnan (row.defaultValue))
            EXPECT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue) << row.id;

        if (row.defaultText != nullptr)
            EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText) << row.id;
    }
}

} // namespace TestSupport
