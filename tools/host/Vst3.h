#pragma once

// The VST3 SDK's interfaces, as JUCE includes them. Their implementations (IIDs, MemoryStream,
// the SDK's host classes) are compiled into the JUCE hosting library.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

namespace Vst = Steinberg::Vst;

/** Holds one reference to a VST3 object and releases it when it goes. */
template <typename Interface>
class ComPtr
{
public:
    ComPtr() = default;
    ComPtr (std::nullptr_t) {}

    /** Takes over a reference the caller already owns (as createInstance hands out). */
    static ComPtr adopt (Interface* object)     { ComPtr p; p.object = object; return p; }

    ComPtr (const ComPtr& other) : object (other.object)    { if (object != nullptr) object->addRef(); }
    ComPtr (ComPtr&& other) noexcept : object (std::exchange (other.object, nullptr)) {}
    ComPtr& operator= (ComPtr other) noexcept               { std::swap (object, other.object); return *this; }
    ~ComPtr()                                               { if (object != nullptr) object->release(); }

    /** Asks any object for another of its interfaces; null if it has none. */
    template <typename Other>
    static ComPtr queryFrom (Other* source)
    {
        void* result = nullptr;

        if (source != nullptr && source->queryInterface (Interface::iid, &result) == Steinberg::kResultOk && result != nullptr)
            return adopt (static_cast<Interface*> (result));

        return {};
    }

    Interface* get() const noexcept             { return object; }
    Interface* operator->() const noexcept      { return object; }
    explicit operator bool() const noexcept     { return object != nullptr; }

private:
    Interface* object = nullptr;
};

/** Turns a VST3 UTF-16 string into a juce::String. */
inline juce::String toString (const Steinberg::Vst::TChar* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

