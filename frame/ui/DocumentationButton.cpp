/*
 * Places a "?" button in its owner's top right corner and, on a click, opens a PDF whose path
 * comes from the title and the running module's location. openManual asks manualFileFor for the
 * path, which builds on the folder bundleBaseFolder finds. Opening and warning go through two
 * static functions shared by all buttons, with the defaults below standing in while those are
 * empty. The button listens to its owner for size changes, so the owner must outlive it.
 */
#include "DocumentationButton.h"
#include "Theme.h"

namespace Velmora
{

namespace
{
    DocumentationButton::Opener& opener()
    {
        static DocumentationButton::Opener instance;
        return instance;
    }

    DocumentationButton::WarningPresenter& warningPresenter()
    {
        static DocumentationButton::WarningPresenter instance;
        return instance;
    }

    bool openWithDefaultApplication (const juce::File& file)
    {
        return file.startAsProcess();
    }

    void showWarning (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon,
                                                                              title, message),
                                      nullptr);
    }

    // Bundle architecture folders in which a module sits inside Name.vst3/Contents.
    bool isBundleArchitectureFolder (const juce::String& name)
    {
        return name == "x86_64-win" || name == "x86_64-linux";
    }
}

DocumentationButton::DocumentationButton (juce::Component& ownerToUse, const juce::String& title)
    : juce::TextButton ("?"),
      owner (&ownerToUse),
      productName (title)
{
    setName ("Open documentation");
    setTooltip ("Open the PDF manual in your default PDF application");
    setWantsKeyboardFocus (true);
    setColour (juce::TextButton::buttonColourId, UI::palettePanel);
    setColour (juce::TextButton::textColourOffId, UI::paletteText);
    onClick = [this] { openManual(); };

    owner->addAndMakeVisible (this);
    owner->addComponentListener (this);
    placeAtTopRight();
}

DocumentationButton::~DocumentationButton()
{
    owner->removeComponentListener (this);
}

void DocumentationButton::componentMovedOrResized (juce::Component&, bool, bool)
{
    placeAtTopRight();
}

void DocumentationButton::placeAtTopRight()
{
    // The x offset of 40 leaves a 12-pixel gap on the right: in an owner 600 wide the button spans
    // 560 to 588.
    setBounds (owner->getWidth() - 40, 12, 28, 30);
    toFront (false);
}

juce::File DocumentationButton::bundleBaseFolder (const juce::File& moduleFile)
{
    const auto folder = moduleFile.getParentDirectory();

    // Both folder names must match before the path counts as a bundle. For
    // Plugins/Name.vst3/Contents/x86_64-win/Name.vst3 the three steps up from x86_64-win end at
    // Plugins, the folder beside the bundle.
    if (isBundleArchitectureFolder (folder.getFileName()) && folder.getParentDirectory().getFileName() == "Contents")
        return folder.getParentDirectory().getParentDirectory().getParentDirectory();

    return folder;
}

juce::File DocumentationButton::bundleBaseFolder()
{
    return bundleBaseFolder (juce::File::getSpecialLocation (juce::File::currentApplicationFile));
}

juce::File DocumentationButton::manualFileFor (const juce::String& title, const juce::File& moduleFile)
{
    auto name = title;

    // The suffix is 10 characters long with its leading space, so "Tierglide (Velmora)" becomes
    // "Velmora Tierglide". The prefix test below then leaves it alone, while a bare "Tierglide"
    // gains the prefix there.
    if (name.endsWith (" (Velmora)"))
        name = "Velmora " + name.dropLastCharacters (10);

    if (! name.startsWith ("Velmora "))
        name = "Velmora " + name;

    return bundleBaseFolder (moduleFile).getChildFile ("Docs").getChildFile (name + ".pdf");
}

juce::File DocumentationButton::manualFileFor (const juce::String& title)
{
    return manualFileFor (title, juce::File::getSpecialLocation (juce::File::currentApplicationFile));
}

void DocumentationButton::openManual()
{
    const auto manual = manualFileFor (productName);
    // The conditional yields a temporary copy of the set opener or of the default, and the
    // reference keeps it alive until the function returns.
    const auto& open = opener() ? opener() : Opener (openWithDefaultApplication);

    // The opener is not called for a missing file; a missing file and a failed opening both lead
    // to the same warning.
    if (manual.existsAsFile() && open (manual))
        return;

    const auto message = warningText + "\n\n" + manual.getFullPathName();

    if (warningPresenter())
        warningPresenter() (warningTitle, message);
    else
        showWarning (warningTitle, message);
}

void DocumentationButton::setOpener (Opener newOpener)
{
    opener() = std::move (newOpener);
}

void DocumentationButton::setWarningPresenter (WarningPresenter newPresenter)
{
    warningPresenter() = std::move (newPresenter);
}

} // namespace Velmora
