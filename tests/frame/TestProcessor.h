/*
 * Gives the frame's tests a juce::AudioProcessor that owns a parameter tree but does no audio
 * work. A test builds one with its own layout, then reads and changes the public parameters, bus
 * and size members directly. Nothing in the class writes the bus or the sizes after construction,
 * so what they hold later comes from the code that uses the object.
 */
#pragma once

#include "frame/AnalysisBus.h"
#include "frame/ProcessorCore.h"

#include <atomic>

/** The smallest processor the frame's helpers work on: a parameter tree over a given layout,
    an analysis bus and the editor-size atomics; everything else answers trivially. */
struct TestProcessor final : juce::AudioProcessor
{
    /* stateTag becomes the type of the tree's root ValueTree. The nullptr is the undo manager, so
       parameter changes cannot be undone through the tree. */
    TestProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout, const char* stateTag = "TestState")
        : juce::AudioProcessor (Frame::Buses::main()),
          parameters (*this, nullptr, stateTag, std::move (layout))
    {
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return Frame::programName; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
    Frame::AnalysisBus analysisBus;
    std::atomic<int> editorWidth { 1600 }, editorHeight { 1000 };
};
