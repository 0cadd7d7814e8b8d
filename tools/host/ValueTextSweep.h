#pragma once

#include "ParameterTable.h"

/** Every parameter's value texts as the controller gives them (getParamStringByValue), read across
    its range and finely around its zero, counting those that put a minus before a zero ("-0.0"). */
struct ValueTextSweep
{
    int textsRead = 0;
    juce::StringArray signedZeros;   // one entry a parameter: its id and the first such text

    static ValueTextSweep run (const std::vector<ParameterRow>& rows, const ControllerProbe& probe);

    /** True for a text whose leading number is a zero with a minus sign: "-0", "-0.0 dB". */
    static bool signsAZero (const juce::String& text);
};
