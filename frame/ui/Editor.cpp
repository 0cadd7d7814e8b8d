#include "Editor.h"

namespace UI
{

Editor::Editor (EditorContext contextToUse, const juce::String& documentationTitle, int minWidth, int minHeight)
    : juce::AudioProcessorEditor (contextToUse.processor),
      docsButton (*this, documentationTitle),
      context (contextToUse),
      tooltipWindow (this, tooltipDelayMs)
{
    const auto width = context.editorWidth.load();
    const auto height = context.editorHeight.load();

    setLookAndFeel (&theme);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (juce::jlimit (minWidth, maxWidth, width), juce::jlimit (minHeight, maxHeight, height));

    context.editorOpen.exchange (1);
    startTimerHz (timerHz);
}

Editor::~Editor()
{
    stopTimer();
    context.editorOpen.exchange (0);
    setLookAndFeel (nullptr);
}

void Editor::storeSize()
{
    context.editorWidth.exchange (getWidth());
    context.editorHeight.exchange (getHeight());
}

juce::Rectangle<int> Editor::bodyArea() const noexcept
{
    auto area = getLocalBounds().reduced (margin);
    area.removeFromTop (headerHeight);
    return area;
}

void Editor::resized()
{
    storeSize();
}

void Editor::timerCallback()
{
    if (isRenderingOffline())
        return;

    repaint();
}

} // namespace UI
