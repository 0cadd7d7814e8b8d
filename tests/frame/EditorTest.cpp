/*
 * Tests the editor base class, its widgets, the preset box and the documentation button against a
 * test processor with a small parameter tree. The Gui fixture starts JUCE and builds that
 * processor; widget tests then change either the control or the parameter and read the other side.
 * Editor tests check that size and open state travel between the editor and the processor's own
 * fields. Tests that try to open a manual put a FakeShell in place first, so that opened files and
 * warnings end up in lists.
 */
#include "TestProcessor.h"

#include "frame/ui/Editor.h"
#include "frame/ui/PresetBox.h"
#include "frame/ui/Widgets.h"

#include "EditorSnapshot.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    static constexpr std::array<std::string_view, 6> modes { "Stereo", "Mono", "Mid", "Side", "Left", "Right" };
    // The gain's default of 3 is deliberately not 0, so the double-click test can tell the
    // parameter's default from a plain zero.
    static constexpr std::array table {
        Frame::floatParameter ("gainDb", "Gain (dB)", -24, 24, 3),
        Frame::boolParameter ("bypass", "Bypass", false),
        Frame::choiceParameter ("mode", "Mode", modes, 0),
    };
    return Frame::createLayout (table);
}

UI::EditorContext contextOf (TestProcessor& p)
{
    // The editor works on the processor's own size and open flag, which is why the tests can read
    // its changes there.
    return { p, p.parameters, p.editorWidth, p.editorHeight, p.analysisBus.editorOpen };
}

struct TestEditor final : UI::Editor
{
    // The height of 720 also acts as the lower limit: a stored 200 opens at 720 in the size test.
    explicit TestEditor (TestProcessor& p) : UI::Editor (contextOf (p), "Sidefield", 1000, 720) {}
    void paint (juce::Graphics&) override {}
};

struct Gui : ::testing::Test
{
    // Members are built in order and destroyed in reverse, so JUCE's GUI support is up before the
    // processor exists and goes down after it.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<TestProcessor> processor = std::make_unique<TestProcessor> (layout());
};

/** Collects the warnings and opened files instead of showing or launching anything. */
struct FakeShell
{
    // The hooks belong to the button class, not to one button, so only one shell should be alive
    // at a time.
    FakeShell (bool openSucceeds)
    {
        Velmora::DocumentationButton::setOpener ([this, openSucceeds] (const juce::File& f) { opened.add (f.getFullPathName()); return openSucceeds; });
        Velmora::DocumentationButton::setWarningPresenter ([this] (const juce::String& title, const juce::String& message) { warnings.add (title + "|" + message); });
    }

    ~FakeShell()
    {
        // The installed lambdas hold a pointer to this object, so they must be removed before it
        // goes away.
        Velmora::DocumentationButton::setOpener ({});
        Velmora::DocumentationButton::setWarningPresenter ({});
    }

    juce::StringArray opened, warnings;
};
}

TEST (DocumentationButton, ManualIsLookedUpBesideTheBundleOrTheModule)
{
    using Button = Velmora::DocumentationButton;
    // Inside a bundle with a Contents folder the manual sits beside the bundle; otherwise it sits
    // beside the module file. The folder names are matched by case, so "contents" or "X86_64-WIN"
    // falls back to the module's own folder. A title that already carries the maker's name, in
    // front or in brackets, gets it only once.
    const struct { const char* module; const char* title; const char* manual; } cases[] = {
        { "/X/Foo.vst3/Contents/x86_64-win/Foo.vst3", "Foo", "/X/Docs/Velmora Foo.pdf" },
        { "/X/Foo.vst3/Contents/x86_64-linux/Foo.so", "Foo", "/X/Docs/Velmora Foo.pdf" },
        { "/Y/Foo.vst3", "Foo", "/Y/Docs/Velmora Foo.pdf" },
        { "/Y/plugins/Foo.so", "Foo", "/Y/plugins/Docs/Velmora Foo.pdf" },
        { "/Z/Foo.vst3/Contents/X86_64-WIN/Foo.vst3", "Foo", "/Z/Foo.vst3/Contents/X86_64-WIN/Docs/Velmora Foo.pdf" },
        { "/Z/Foo.vst3/contents/x86_64-win/Foo.vst3", "Foo", "/Z/Foo.vst3/contents/x86_64-win/Docs/Velmora Foo.pdf" },
        { "/Y/Foo.vst3", "Velmora Sidefield", "/Y/Docs/Velmora Sidefield.pdf" },
        { "/Y/Foo.vst3", "Sidefield (Velmora)", "/Y/Docs/Velmora Sidefield.pdf" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Button::manualFileFor (c.title, juce::File (c.module)).getFullPathName(), juce::String (c.manual)) << c.module;
}

TEST_F (Gui, MissingManualWarnsWithThePathThatWasTried)
{
    // The fake opener would report success, so the warnings must come from the missing file, not
    // from a failed open.
    FakeShell shell (true);
    juce::Component owner;
    Velmora::DocumentationButton button (owner, "No Such Effect 7f3a");

    // A click and a direct call must behave alike, hence two warnings.
    button.onClick();
    button.openManual();

    ASSERT_EQ (shell.warnings.size(), 2);
    const auto expected = Velmora::DocumentationButton::manualFileFor ("No Such Effect 7f3a").getFullPathName();
    EXPECT_EQ (shell.warnings[0], "Documentation unavailable|Could not open the manual. Reinstall this plugin with its documentation.\n\n" + expected);
    EXPECT_TRUE (shell.opened.isEmpty());
}

TEST_F (Gui, ManualThatExistsIsOpenedAndAFailedOpenWarns)
{
    // The random title makes a clash with an existing file unlikely, which matters because the
    // test deletes what it creates.
    const auto title = "Opening Test " + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30));
    const auto manual = Velmora::DocumentationButton::manualFileFor (title);
    ASSERT_TRUE (manual.create().wasOk()) << manual.getFullPathName();
    juce::Component owner;
    Velmora::DocumentationButton button (owner, title);

    {
        FakeShell shell (true);
        button.openManual();
        EXPECT_EQ (shell.opened, juce::StringArray (manual.getFullPathName()));
        EXPECT_TRUE (shell.warnings.isEmpty());
    }
    {
        // The file is still there, but the opener now reports failure, which must give exactly one
        // warning.
        FakeShell shell (false);
        button.openManual();
        EXPECT_EQ (shell.warnings.size(), 1);
    }

    manual.deleteFile();
    // A folder now stands at the manual's path. It exists but is not a file, so the button must
    // warn without calling the opener.
    ASSERT_TRUE (manual.createDirectory().wasOk());
    {
        FakeShell shell (true);
        button.openManual();
        EXPECT_TRUE (shell.opened.isEmpty());
        EXPECT_EQ (shell.warnings.size(), 1);
    }
    manual.deleteRecursively();
}

TEST_F (Gui, ButtonStaysTwelvePixelsFromTheTopRight)
{
    juce::Component owner;
    owner.setSize (1600, 1000);
    Velmora::DocumentationButton button (owner, "Levelpath");

    // The left edge is 1600 - 12 - 28 = 1560. After the resize it is 1000 - 12 - 28 = 960, so the
    // button follows its owner without a further call.
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (1560, 12, 28, 30));
    owner.setSize (1000, 700);
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (960, 12, 28, 30));
    EXPECT_EQ (button.getButtonText(), "?");
    EXPECT_EQ (button.getName(), "Open documentation");
    EXPECT_EQ (button.getTooltip(), "Open the PDF manual in your default PDF application");
}

TEST_F (Gui, EditorTakesItsSizeFromTheProcessorWithinItsLimitsAndStoresResizes)
{
    // The width lies above the upper limit and the height below the lower one, so the editor must
    // open at 2400 by 720.
    processor->editorWidth = 3000;
    processor->editorHeight = 200;

    {
        TestEditor editor (*processor);
        EXPECT_EQ (editor.getWidth(), 2400);
        EXPECT_EQ (editor.getHeight(), 720);
        EXPECT_EQ (processor->analysisBus.editorOpen.load(), 1);
        EXPECT_NE (editor.getConstrainer(), nullptr);
        EXPECT_TRUE (editor.isResizable());

        editor.setSize (1200, 800);
        EXPECT_EQ (processor->editorWidth.load(), 1200);
        EXPECT_EQ (processor->editorHeight.load(), 800);
        // The body keeps 24 pixels free at the left, right and bottom and 74 at the top: 1200 - 48
        // = 1152 and 800 - 74 - 24 = 702.
        EXPECT_EQ (editor.bodyArea(), juce::Rectangle<int> (24, 74, 1152, 702));
        EXPECT_EQ (editor.getLookAndFeel().findColour (juce::Slider::thumbColourId), UI::paletteAccent);
        EXPECT_EQ (editor.getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), UI::paletteBackground);
    }

    // Destroying the editor at the end of the scope must clear the flag again.
    EXPECT_EQ (processor->analysisBus.editorOpen.load(), 0);
}

TEST_F (Gui, NumberGivesTheLabelUpTo24PixelsAndResetsOnDoubleClick)
{
    UI::Number number (processor->parameters, "gainDb", "Gain", " dB");

    // The label is served first, up to 24 pixels: a height of 20 leaves the slider nothing, and 60
    // leaves it 36.
    number.setSize (200, 20);
    EXPECT_EQ (number.label.getHeight(), 20);
    EXPECT_EQ (number.slider.getHeight(), 0);
    number.setSize (200, 60);
    EXPECT_EQ (number.label.getHeight(), 24);
    EXPECT_EQ (number.slider.getHeight(), 36);

    EXPECT_EQ (number.slider.getTooltip(), "Gain");
    EXPECT_EQ (number.slider.getTextValueSuffix(), " dB");
    EXPECT_TRUE (number.slider.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (number.slider.getDoubleClickReturnValue(), 3.0);

    // The synchronous notification updates the parameter before the next line reads it.
    number.slider.setValue (10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("gainDb")->load(), 10.0f);
}

TEST_F (Gui, ChoiceListsTheParameterChoicesAndSelectingSetsTheIndex)
{
    UI::Choice choice (processor->parameters, "mode", "Mode");

    ASSERT_EQ (choice.box.getNumItems(), 6);
    // Item ids start at 1 because JUCE uses 0 for no selection, so id 3 below stands for choice
    // index 2.
    EXPECT_EQ (choice.box.getItemId (0), 1);
    EXPECT_EQ (choice.box.getItemText (2), "Mid");
    EXPECT_EQ (choice.box.getItemId (5), 6);

    choice.box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("mode")->load(), 2.0f);

    // The box gets what remains after 28 pixels: 2 at a height of 30, and 0 rather than a negative
    // height at 25.
    choice.setSize (100, 30);
    EXPECT_EQ (choice.box.getHeight(), 2);
    choice.setSize (100, 25);
    EXPECT_EQ (choice.box.getHeight(), 0);
}

TEST_F (Gui, ToggleCaptionIsItsTextAndTooltipAndItFollowsTheParameter)
{
    UI::Toggle toggle (processor->parameters, "bypass", "Bypass");

    EXPECT_EQ (toggle.getButtonText(), "Bypass");
    EXPECT_EQ (toggle.getTooltip(), "Bypass");
    // Sets the parameter and not the button, so the state has to arrive through the link between
    // them.
    Frame::setParameterFromUi (processor->parameters, "bypass", 1.0f);
    EXPECT_TRUE (toggle.getToggleState());
}

TEST_F (Gui, AMomentaryPresetBoxShowsItsTextLikeAnyTextAndAppliesTheShownPresetAgain)
{
    // The boxes become children of an editor so that they take on its look and feel, and with it
    // the theme's colours.
    TestEditor editor (*processor);
    const juce::StringArray names { "Small Room", "Vocal Plate" };
    UI::PresetBox owned (UI::PresetBox::Kind::momentary, names), reset (UI::PresetBox::Kind::momentary, names, "Presets");
    juce::ComboBox dimmed; // for scale: the text JUCE shows while nothing is selected
    std::vector<int> applied;
    // This box has no reset text, so its handler puts the chosen name on show itself.
    owned.onPreset = [&] (int index) { applied.push_back (index); owned.showText (names[index]); };

    for (auto* box : std::initializer_list<juce::ComboBox*> { &owned, &reset, &dimmed })
    {
        editor.addAndMakeVisible (*box);
        box->setBounds (20, 20, 270, 30);
    }

    dimmed.setTextWhenNothingSelected ("Presets");
    owned.showText ("Presets");
    const auto shown = TestSupport::shownTextColour (owned), nothingSelected = TestSupport::shownTextColour (dimmed);
    std::printf ("[ figures  ] preset box text: shown %s, theme text %s, JUCE's nothing-selected text %s\n",
                 shown.toDisplayString (false).toRawUTF8(), UI::paletteText.toDisplayString (false).toRawUTF8(),
                 nothingSelected.toDisplayString (false).toRawUTF8());

    // The same limit must accept the shown text and reject the dimmed one, which proves that it
    // can tell the two colours apart.
    const auto likeText = [] (juce::Colour c) { return TestSupport::channelDistance (c, UI::paletteText) <= 3; };
    EXPECT_EQ (owned.getText(), "Presets");
    EXPECT_TRUE (likeText (shown));
    EXPECT_FALSE (likeText (nothingSelected));

    // A preset chosen shows its name in the same colour, selects nothing, and choosing it again applies it again.
    for (int round = 0; round < 2; ++round)
    {
        // Id 2 is preset index 1. The selection falls back to 0 afterwards; otherwise the second
        // round would set an id already selected, and JUCE would send no change.
        owned.setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (owned.getText(), "Vocal Plate");
        EXPECT_EQ (owned.getSelectedId(), 0);
        EXPECT_TRUE (likeText (TestSupport::shownTextColour (owned)));
    }

    EXPECT_EQ (applied, (std::vector<int> { 1, 1 }));

    // A box with a reset text shows it again after a choice, in the same colour.
    reset.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (reset.getText(), "Presets");
    EXPECT_EQ (reset.getSelectedId(), 0);
    EXPECT_TRUE (likeText (TestSupport::shownTextColour (reset)));
}
