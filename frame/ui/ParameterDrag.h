#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace UI
{

/** A mouse drag that moves one host parameter inside one change gesture. The gesture opens
    with begin and closes with end, or when the drag is destroyed: an editor closed in the
    middle of a drag never leaves the host's touch automation latched. Message thread only. */
class ParameterDrag
{
public:
    ParameterDrag() = default;
    ~ParameterDrag() { end(); }

    /** Opens the gesture of a parameter (none for nullptr). A gesture still open on another
        parameter is closed first; one on the same parameter simply goes on. */
    void begin (juce::RangedAudioParameter* parameterToDrag)
    {
        if (parameterToDrag == parameter && parameter != nullptr)
            return;

        end();
        parameter = parameterToDrag;

        if (parameter != nullptr)
            parameter->beginChangeGesture();
    }

    /** Writes a value in the parameter's own units and tells the host; nothing while no drag is open. */
    void set (float plainValue)
    {
        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Closes the open gesture, if any. */
    void end()
    {
        if (parameter != nullptr)
            parameter->endChangeGesture();

        parameter = nullptr;
    }

    bool isActive() const noexcept { return parameter != nullptr; }

private:
    juce::RangedAudioParameter* parameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ParameterDrag)
};

} // namespace UI
