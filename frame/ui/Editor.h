#pragma once

#include "DocumentationButton.h"
#include "Theme.h"

#include "frame/AnalysisBus.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace UI
{

/** What an editor of the frame needs of its processor. */
struct EditorContext
{
    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<int>& editorWidth;
    std::atomic<int>& editorHeight;
    std::atomic<int>& editorOpen;   // the analysis bus's editor-open flag

    /** The context of a processor that holds the frame's processor core as `core`. */
    template <typename Processor>
    static EditorContext of (Processor& processor)
    {
        return { processor, processor.core.parameters, processor.core.editorWidth, processor.core.editorHeight,
                 processor.core.analysisBus.editorOpen };
    }
};

/** Makes an editor resizable within the limits and gives it the size its processor stored,
    clamped to them. */
void restoreStoredSize (juce::AudioProcessorEditor&, const std::atomic<int>& storedWidth, const std::atomic<int>& storedHeight,
                        int minWidth, int minHeight, int maxWidth, int maxHeight);

/** Base of the frame's editors: documentation button, theme, tooltips, host-resizable bounds
    remembered by the processor, the editor-open flag and a 30 Hz timer. */
class Editor : public juce::AudioProcessorEditor,
               public juce::Timer
{
public:
    static constexpr int maxWidth = 2400;
    static constexpr int maxHeight = 1500;
    static constexpr int tooltipDelayMs = 650;
    static constexpr int timerHz = 30;

    Editor (EditorContext context, const juce::String& documentationTitle, int minWidth, int minHeight);
    ~Editor() override;

    void resized() override;
    void timerCallback() override;

    static constexpr int margin = 24;
    static constexpr int headerHeight = 50;

    /** Where an editor's displays and controls go: inside the 24-pixel margin, below the
        50-pixel header (both shrink with the editor; nothing is ever negative). */
    juce::Rectangle<int> bodyArea() const noexcept;

protected:
    /** Writes the current size into the processor; derived editors' resized() calls it. */
    void storeSize();

    /** True while the host renders offline; editor ticks then do nothing. */
    bool isRenderingOffline() const { return context.processor.isNonRealtime(); }

    Velmora::DocumentationButton docsButton;
    EditorContext context;
    Theme theme;
    juce::TooltipWindow tooltipWindow;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

} // namespace UI
