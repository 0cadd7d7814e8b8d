/*
 * Lists the WAV files of one folder and asks the processor to load the one the user picks.
 * syncToFile records the loaded path and points the directory scan at its folder; as the scan
 * finds files, change messages lead to refreshSelection, which updates the rows. A pick only sends
 * a request, so the highlight moves once syncToFile reports the new file.
 */
#include "IrFolderList.h"

#include "ImpulseResponse.h"
#include "Processor.h"

namespace Tubevane::TVUI
{

IRFolderList::Filter::Filter() : juce::FileFilter ("Cabinet WAV files") {}

bool IRFolderList::Filter::isFileSuitable (const juce::File& file) const
{
    return TV::isSuitableIrFile (file);
}

//==============================================================================
IRFolderList::IRFolderList (Processor& owner) : processor (owner)
{
    setName ("IR browser");
    listBox.setRowHeight (rowHeight);
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff20262b));
    listBox.setTooltip ("Click a cabinet IR to load it. Keyboard: select a file and press Enter.");

    caption.setText (emptyCaption, juce::dontSendNotification);
    caption.setFont (plainFont (15.0f));

    addAndMakeVisible (caption);
    addAndMakeVisible (listBox);
    contents.addChangeListener (this);
    scanThread.startThread();
}

IRFolderList::~IRFolderList()
{
    contents.removeChangeListener (this);
    // Waits without a time limit, so a header check in progress finishes while the filter and the
    // list still exist.
    scanThread.stopThread (-1);
    listBox.setModel (nullptr);
}

void IRFolderList::resized()
{
    auto area = getLocalBounds();
    caption.setBounds (area.removeFromTop (std::min (25, area.getHeight())));
    listBox.setBounds (area);
}

int IRFolderList::getNumRows()
{
    return contents.getNumFiles();
}

void IRFolderList::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto file = contents.getFile (row);
    // An empty currentFile must match no row, as a row out of range also gives an empty path.
    const auto current = currentFile.isNotEmpty() && currentFile == file.getFullPathName();

    if (selected || current)
        g.fillAll (current ? juce::Colour (0xff24483f) : juce::Colour (0xff37414a));

    g.setColour (current ? juce::Colour (0xff83e4c4) : juce::Colour (0xffe6ebed));
    g.setFont (plainFont (15.0f));
    g.drawFittedText (file.getFileName(), 10, 0, width - 18, height, juce::Justification::centredLeft, 1);
}

void IRFolderList::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    chooseRow (row);
}

void IRFolderList::returnKeyPressed (int lastRowSelected)
{
    chooseRow (lastRowSelected);
}

void IRFolderList::chooseRow (int row)
{
    const auto file = contents.getFile (row);
    const auto path = file.getFullPathName();

    // Enter without a selection passes row -1, which gives an empty path and loads nothing.
    if (path.isNotEmpty() && path != currentFile)
        processor.requestLoadIr (file);
}

void IRFolderList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshSelection();
}

void IRFolderList::refreshSelection()
{
    // The list box must know the new row count first, since it cannot select a row beyond the
    // count it holds.
    listBox.updateContent();

    if (pendingSelect)
    {
        // The scan may list the loaded file only later: it stays pending until it appears.
        for (int row = 0; row < contents.getNumFiles(); ++row)
        {
            if (contents.getFile (row).getFullPathName() == currentFile)
            {
                listBox.selectRow (row);
                pendingSelect = false;
                break;
            }
        }
    }

    listBox.repaint();
}

void IRFolderList::syncToFile (const juce::File& irFile, bool irLoaded)
{
    const auto hasPath = irFile != juce::File();
    const auto folderFile = hasPath ? irFile.getParentDirectory() : juce::File();
    const auto folder = folderFile.getFullPathName();
    // With irLoaded false, /cabs/a.wav still lists /cabs but highlights nothing.
    const auto file = irLoaded && hasPath ? irFile.getFullPathName() : juce::String();

    // Repeated calls with the same state end here; otherwise each would clear the row the user
    // selected by keyboard.
    if (folder == currentFolder && file == currentFile)
        return;

    currentFile = file;
    pendingSelect = irLoaded && file.isNotEmpty();

    // Going from a.wav to b.wav in one folder keeps the scanned list and only moves the highlight.
    if (folder != currentFolder)
    {
        currentFolder = folder;
        contents.setDirectory (folderFile, false, true);
        caption.setText (folder.isEmpty() ? emptyCaption : folderFile.getFileName(), juce::dontSendNotification);
        caption.setTooltip (folder);
    }

    // Drops the old selection now, as the new file's row may not be listed yet.
    listBox.deselectAllRows();
    refreshSelection();
}

} // namespace Tubevane::TVUI
