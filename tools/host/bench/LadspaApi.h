#pragma once

// The parts of the LADSPA 1.1 C interface a host uses, declared here so that building the
// tool needs no LADSPA headers (the interface is fixed; plug-ins are found at run time).
namespace Ladspa
{

using Data = float;
using Handle = void*;

enum PortFlags : int
{
    portInput = 0x1, portOutput = 0x2, portControl = 0x4, portAudio = 0x8
};

enum HintFlags : int
{
    hintBoundedBelow = 0x1, hintBoundedAbove = 0x2, hintToggled = 0x4, hintSampleRate = 0x8,
    hintLogarithmic = 0x10, hintInteger = 0x20, hintDefaultMask = 0x3c0
};

/** The default hints, by the value under hintDefaultMask. */
enum DefaultHint : int
{
    defaultNone = 0x0, defaultMinimum = 0x40, defaultLow = 0x80, defaultMiddle = 0xc0, defaultHigh = 0x100,
    defaultMaximum = 0x140, defaultZero = 0x200, defaultOne = 0x240, default100 = 0x280, default440 = 0x2c0
};

struct PortRangeHint
{
    int hintDescriptor;
    Data lowerBound;
    Data upperBound;
};

struct Descriptor
{
    unsigned long uniqueId;
    const char* label;
    int properties;
    const char* name;
    const char* maker;
    const char* copyright;
    unsigned long portCount;
    const int* portDescriptors;
    const char* const* portNames;
    const PortRangeHint* portRangeHints;
    void* implementationData;
    Handle (*instantiate) (const Descriptor*, unsigned long sampleRate);
    void (*connectPort) (Handle, unsigned long port, Data* location);
    void (*activate) (Handle);
    void (*run) (Handle, unsigned long sampleCount);
    void (*runAdding) (Handle, unsigned long sampleCount);
    void (*setRunAddingGain) (Handle, Data gain);
    void (*deactivate) (Handle);
    void (*cleanup) (Handle);
};

/** The library's entry point, "ladspa_descriptor". */
using DescriptorFunction = const Descriptor* (*) (unsigned long index);

} // namespace Ladspa
