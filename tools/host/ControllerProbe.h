#pragma once

#include "ModuleLibrary.h"

#include <optional>

/** A second, private instance of the module's component and edit controller, connected the
    way a host connects them. JUCE's hosting keeps its controller to itself; this one answers
    what only IEditController knows: parameter flags and plain/normalised conversions. */
class ControllerProbe
{
public:
    /** Creates and connects the pair; throws CommandFailure. Message thread only. */
    ControllerProbe (const ModuleLibrary& library, const FactoryClass& audioModule);
    ~ControllerProbe();

    int getParameterCount() const;
    std::optional<Vst::ParameterInfo> findParameter (Vst::ParamID id) const;

    /** False when the controller's plain values are just the normalised ones, as with every
        JUCE-built module; plain values can then only be reached through the parameter's text. */
    bool convertsPlainValues (Vst::ParamID id) const;
    double toPlain (Vst::ParamID id, double normalised) const;
    double toNormalised (Vst::ParamID id, double plain) const;

    juce::String getText (Vst::ParamID id, double normalised) const;
    std::optional<double> parseText (Vst::ParamID id, const juce::String& text) const;

    /** The names in the controller's program lists (IUnitInfo), in order. */
    juce::StringArray getProgramNames() const;

private:
    ComPtr<Vst::IHostApplication> host;
    ComPtr<Vst::IComponent> component;
    ComPtr<Vst::IEditController> controller;
    ComPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    bool separateController = false;

    JUCE_DECLARE_NON_COPYABLE (ControllerProbe)
};
