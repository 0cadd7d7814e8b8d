#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace TestSupport
{

/** Writes a PNG of a component into the test's build folder ("snapshots/<name>.png") for a
    person to look at; the editors' tests check geometry and texts, not pixels. */
inline void writeSnapshot (juce::Component& component, const juce::String& name)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("snapshots").getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** The colour a combo box draws its text in, as a person sees it: the brightest pixel inside
    its outline and left of its arrow, as the box draws itself now. */
inline juce::Colour shownTextColour (juce::ComboBox& box)
{
    const auto image = box.createComponentSnapshot (box.getLocalBounds(), true, 1.0f);
    juce::Colour brightest;

    for (int y = 3; y < image.getHeight() - 3; ++y)
        for (int x = 3; x < image.getWidth() - 32; ++x)
            if (const auto c = image.getPixelAt (x, y); c.getPerceivedBrightness() > brightest.getPerceivedBrightness())
                brightest = c;

    return brightest;
}

/** The largest difference between two colours in any of red, green and blue. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

} // namespace TestSupport
