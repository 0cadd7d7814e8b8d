/*
 * Sets up and tears down what derived editors share, and carries the window size between editor
 * and processor. The constructor restores the size from the context's atomics, and later resizes
 * write it back through storeSize. The timer only repaints, and skips that during offline
 * rendering.
 */
#include "Editor.h"

#include <algorithm>

namespace UI
{

void restoreStoredSize (juce::AudioProcessorEditor& editor, const std::atomic<int>& storedWidth, const std::atomic<int>& storedHeight,
                        int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    // Applying the limits resizes (and stores) the editor already, so the stored size is read first.
    const auto width = std::clamp (storedWidth.load(), minWidth, maxWidth);
    const auto height = std::clamp (storedHeight.load(), minHeight, maxHeight);
    editor.setResizable (true, true);
    editor.setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    editor.setSize (width, height);
}

Editor::Editor (EditorContext contextToUse, const juce::String& documentationTitle, int minWidth, int minHeight)
    : juce::AudioProcessorEditor (contextToUse.processor),
      docsButton (*this, documentationTitle),
      context (contextToUse),
      tooltipWindow (this, tooltipDelayMs)
{
    setLookAndFeel (&theme);
    // A resize during this constructor reaches Editor::resized and not a derived override, so a
    // derived editor's layout does not run from here.
    restoreStoredSize (*this, context.editorWidth, context.editorHeight, minWidth, minHeight, maxWidth, maxHeight);

    context.editorOpen.exchange (1);
    startTimerHz (timerHz);
}

Editor::~Editor()
{
    stopTimer();
    context.editorOpen.exchange (0);
    // The theme is a member and is destroyed before the component base, so it must be detached
    // first.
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
