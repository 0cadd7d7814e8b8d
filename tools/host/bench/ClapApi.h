/*
 * Mirrors the binary layout that a host and a CLAP library share, as plain structs of function
 * pointers. A host starts at the library's PluginEntry, asks it for the PluginFactory under
 * pluginFactoryId and has that factory create a Plugin for the Host it supplies. Audio then goes
 * through Plugin::process, which receives one block as a Process with its buffers and event lists.
 * The order and types of the fields are the contract, so moving, inserting or resizing one breaks
 * the calls into plug-ins.
 */
#pragma once

#include <cstdint>

// The parts of the CLAP 1.x C interface a host needs to process audio, declared here so that
// building the tool needs no CLAP headers (the ABI is stable; plug-ins are found at run time).
namespace Clap
{

struct Version
{
    uint32_t major, minor, revision;
};

inline constexpr Version hostVersion { 1, 1, 0 };
inline constexpr const char* pluginFactoryId = "clap.plugin-factory";
inline constexpr const char* audioPortsId = "clap.audio-ports";
inline constexpr int nameSize = 256;

struct Host
{
    Version clapVersion;
    void* hostData;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    const void* (*getExtension) (const Host*, const char* id);
    void (*requestRestart) (const Host*);
    void (*requestProcess) (const Host*);
    void (*requestCallback) (const Host*);
};

struct PluginDescriptor
{
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features;
};

// Handled by pointer alone here, so the incomplete type is enough; reading an event would need its
// full definition.
struct EventHeader;

struct InputEvents
{
    void* ctx;
    uint32_t (*size) (const InputEvents*);
    const EventHeader* (*get) (const InputEvents*, uint32_t index);
};

struct OutputEvents
{
    void* ctx;
    bool (*tryPush) (const OutputEvents*, const EventHeader*);
};

struct AudioBuffer
{
    float** data32;
    double** data64;
    uint32_t channelCount;
    uint32_t latency;
    // One bit per channel, bit n for channel n, marks a channel whose samples all have the same
    // value in this block.
    uint64_t constantMask;
};

struct Process
{
    int64_t steadyTime;
    uint32_t framesCount;
    const void* transport;
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    uint32_t audioInputsCount;
    uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

// The underlying type is fixed to match the int32_t that Plugin::process returns. Zero is the
// error value here, so a zero result must not be read as success.
enum ProcessStatus : int32_t
{
    processError = 0, processContinue = 1, processContinueIfNotQuiet = 2, processTail = 3, processSleep = 4
};

struct Plugin
{
    const PluginDescriptor* desc;
    void* pluginData;
    // The calls go in pairs around process: init, activate, startProcessing, process, then
    // stopProcessing, deactivate, destroy.
    bool (*init) (const Plugin*);
    void (*destroy) (const Plugin*);
    bool (*activate) (const Plugin*, double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void (*deactivate) (const Plugin*);
    bool (*startProcessing) (const Plugin*);
    void (*stopProcessing) (const Plugin*);
    void (*reset) (const Plugin*);
    int32_t (*process) (const Plugin*, const Process*);
    const void* (*getExtension) (const Plugin*, const char* id);
    void (*onMainThread) (const Plugin*);
};

struct PluginFactory
{
    uint32_t (*getPluginCount) (const PluginFactory*);
    const PluginDescriptor* (*getPluginDescriptor) (const PluginFactory*, uint32_t index);
    const Plugin* (*createPlugin) (const PluginFactory*, const Host*, const char* pluginId);
};

struct AudioPortInfo
{
    uint32_t id;
    char name[nameSize];
    uint32_t flags;
    uint32_t channelCount;
    const char* portType;
    uint32_t inPlacePair;
};

struct PluginAudioPorts
{
    uint32_t (*count) (const Plugin*, bool isInput);
    bool (*get) (const Plugin*, uint32_t index, bool isInput, AudioPortInfo* info);
};

/** The library's exported "clap_entry". */
struct PluginEntry
{
    Version clapVersion;
    bool (*init) (const char* pluginPath);
    void (*deinit)();
    const void* (*getFactory) (const char* factoryId);
};

} // namespace Clap
