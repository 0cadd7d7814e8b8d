#pragma once

#include "ProcessorRig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace TestSupport
{

/** A mouse event on a component at a point, as the main mouse source would send it. */
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> p,
                                    juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), p, modifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), clicks, false };
}

/** A mouse event at (x, y) on c with no button held. */
inline juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    return mouseEvent (c, { (float) x, (float) y }, juce::ModifierKeys());
}

/** A mouse event at p on c with no button held. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    return mouseEvent (c, p, juce::ModifierKeys());
}

/** A prepared processor whose editor a test opens, clicks and reads. */
template <typename ProcessorType, typename EditorType, int blockSize = 512>
struct EditorRig : PreparedRig<ProcessorType, blockSize>
{
    using PreparedRig<ProcessorType, blockSize>::PreparedRig;

    /** The processor's own editor, as a host opens it. */
    std::unique_ptr<EditorType> open()
    {
        return std::unique_ptr<EditorType> (dynamic_cast<EditorType*> (this->processor->createEditor()));
    }
};

} // namespace TestSupport
