#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** The layers of a saved state: JUCE's hosting wraps the module's IComponent and
    IEditController states in a "VST3PluginState" XML; JUCE's VST3 client appends its private
    data (the host bypass) to the plug-in's own state, ending in the "JUCEPrivateData" magic. */
namespace StateBlob
{

inline constexpr const char* privateDataMagic = "JUCEPrivateData";
inline constexpr size_t privateDataMagicSize = 15;

/** The two VST3 states inside JUCE hosting's wrapper. */
struct HostedState
{
    std::optional<juce::MemoryBlock> component, controller;
};

/** Reads JUCE hosting's wrapper; nothing if it is not one. */
std::optional<HostedState> unwrap (const juce::MemoryBlock& hostedState);

/** Builds JUCE hosting's wrapper around a component state (and a controller state, if any). */
juce::MemoryBlock wrap (const juce::MemoryBlock& component, const juce::MemoryBlock* controller = nullptr);

/** A component state split at the client's trailer, when it has a valid one. */
struct ClientState
{
    juce::MemoryBlock pluginState;      // what the plug-in's getStateInformation wrote
    juce::MemoryBlock privateData;      // the client's private ValueTree
    bool hasTrailer = false;
    size_t privateDataSizeOffset = 0;   // where the 64-bit size field sits in the component state
};

ClientState split (const juce::MemoryBlock& componentState);

/** Every attribute value and tag name in the plug-in state's XML (JUCE's binary XML format or
    plain XML), or every property name and text of a JSON state: the candidates from which JUCE
    parameter ids can be recognised. */
juce::StringArray findIdentifiers (const juce::MemoryBlock& pluginState);

/** The first byte offset at which two blocks differ, or -1 when they are equal. */
int64_t firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b);

} // namespace StateBlob
