#pragma once

#include "TvuiTheme.h"

namespace Tubevane
{
class Processor;
}

namespace Tubevane::TVUI
{

/** The usable cabinet WAVs of the loaded impulse response's folder, scanned in the background;
    the loaded one is highlighted, a click or Enter loads another. The editor's timer tells it
    which file is loaded. */
class IRFolderList final : public juce::Component,
                           public juce::ListBoxModel,
                           public juce::ChangeListener
{
public:
    static constexpr int rowHeight = 26;
    static inline const juce::String threadName { "Tubevane IR browser" };
    static inline const juce::String emptyCaption { "Cabinet files" };

    /** Lists only the files the impulse-response check accepts (headers only, nothing decoded). */
    class Filter final : public juce::FileFilter
    {
    public:
        Filter();
        ~Filter() override = default;

        bool isFileSuitable (const juce::File& file) const override;
        bool isDirectorySuitable (const juce::File&) const override { return false; }
    };

    explicit IRFolderList (Processor& processor);
    ~IRFolderList() override;

    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Shows the folder of irFile and highlights it when loaded; an empty file shows nothing. */
    void syncToFile (const juce::File& irFile, bool irLoaded);

    /** Updates the rows and selects the loaded file's row once the scan lists it. */
    void refreshSelection();

    /** Loads the file of a row unless it is the loaded one. */
    void chooseRow (int row);

    Filter filter;
    Processor& processor;
    juce::TimeSliceThread scanThread { threadName };
    juce::DirectoryContentsList contents { &filter, scanThread };
    juce::ListBox listBox { emptyCaption, this };
    juce::Label caption;
    juce::String currentFolder;
    juce::String currentFile;
    bool pendingSelect = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IRFolderList)
};

} // namespace Tubevane::TVUI
