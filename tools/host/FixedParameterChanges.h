#pragma once

#include "Vst3.h"

#include <array>

/** IParameterChanges with fixed storage: filling, reading and clearing it never allocates,
    so a host can hand it to the module on the audio thread. Reference counting is a no-op;
    the owner keeps it alive. */
class FixedParameterChanges final : public Vst::IParameterChanges
{
public:
    static constexpr int maxQueues = 64;
    static constexpr int maxPoints = 32;

    /** Empties every queue. */
    void clear() noexcept   { numQueues = 0; }

    /** Adds a point for a parameter, creating its queue; false when full. */
    bool add (Vst::ParamID id, int sampleOffset, double value) noexcept;

    Steinberg::int32 PLUGIN_API getParameterCount() override     { return numQueues; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override    { return 1; }
    Steinberg::uint32 PLUGIN_API release() override   { return 1; }

private:
    class Queue final : public Vst::IParamValueQueue
    {
    public:
        void reset (Vst::ParamID newId) noexcept    { id = newId; numPoints = 0; }

        Vst::ParamID PLUGIN_API getParameterId() override      { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override   { return numPoints; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Vst::ParamValue value, Steinberg::int32& index) override;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override;
        Steinberg::uint32 PLUGIN_API addRef() override    { return 1; }
        Steinberg::uint32 PLUGIN_API release() override   { return 1; }

    private:
        Vst::ParamID id = 0;
        Steinberg::int32 numPoints = 0;
        std::array<std::pair<Steinberg::int32, Vst::ParamValue>, maxPoints> points {};
    };

    std::array<Queue, maxQueues> queues;
    Steinberg::int32 numQueues = 0;
};
