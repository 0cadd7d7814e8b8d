#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Velmora
{

/** The "?" button at an editor's top right that opens the effect's PDF manual. */
class DocumentationButton final : public juce::TextButton,
                                  private juce::ComponentListener
{
public:
    /** Opens a file with the system's default application; true when that succeeded. */
    using Opener = std::function<bool (const juce::File&)>;
    /** Shows the warning box for a manual that could not be opened. */
    using WarningPresenter = std::function<void (const juce::String& title, const juce::String& message)>;

    static inline const juce::String warningTitle { "Documentation unavailable" };
    static inline const juce::String warningText { "Could not open the manual. Reinstall this plugin with its documentation." };

    DocumentationButton (juce::Component& owner, const juce::String& title);
    ~DocumentationButton() override;

    /** Opens the manual, or warns with the path that was tried. */
    void openManual();

    /** The manual file for a documentation title, looked up beside the module or its bundle. */
    static juce::File manualFileFor (const juce::String& title);
    static juce::File manualFileFor (const juce::String& title, const juce::File& moduleFile);

    /** The folder that holds "Docs": beside the bundle for a module inside one, else beside the module. */
    static juce::File bundleBaseFolder();
    static juce::File bundleBaseFolder (const juce::File& moduleFile);

    /** Replace how files are opened and warnings shown (tests); empty functions restore the defaults. */
    static void setOpener (Opener);
    static void setWarningPresenter (WarningPresenter);

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void placeAtTopRight();

    juce::Component* owner = nullptr;
    juce::String productName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DocumentationButton)
};

} // namespace Velmora
