#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace TestSupport
{

/** Records, per parameter index, every value change and change gesture a host would see.
    Indices is std::vector<int> (the default) or juce::Array<int>. */
template <typename Indices = std::vector<int>>
struct BasicGestureLog final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { append (changed, index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { append (begun, index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { append (ended, index); }

    Indices changed, begun, ended;

private:
    static void append (std::vector<int>& to, int index) { to.push_back (index); }
    static void append (juce::Array<int>& to, int index) { to.add (index); }
};

using GestureLog = BasicGestureLog<>;

/** Counts the value changes and change gestures a host would see, whatever the parameter. */
struct GestureCount final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }

    int changes = 0, begun = 0, ended = 0;
};

/** Counts the value changes and change gestures of one parameter while it lives. */
struct ParameterGestureCount final : juce::AudioProcessorParameter::Listener
{
    explicit ParameterGestureCount (juce::AudioProcessorParameter* p) : parameter (p) { parameter->addListener (this); }
    ~ParameterGestureCount() override { parameter->removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    juce::AudioProcessorParameter* parameter;
    int begun = 0, ended = 0, changes = 0;
};

} // namespace TestSupport
