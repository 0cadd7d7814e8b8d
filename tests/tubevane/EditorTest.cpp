// The editor window: construction, header and page geometry at its breakpoints, the timer's
// refresh, the actions and the file dialogs; snapshots of every page for a person to look at.

#include "EditorFixtures.h"
#include "EditorSnapshot.h"
#include "InstrumentMaterial.h"
#include "NumberTexts.h"

#include <atomic>
#include <cmath>

using namespace Tubevane;
using namespace TubevaneTest;
using R = juce::Rectangle<int>;

namespace
{
/** Records the dialogs the editor asks for and keeps their callbacks. */
struct DialogLog
{
    // Each request adds one entry here and one to results, so dialogs[i] and results[i] belong to
    // the same request.
    std::vector<TVUI::FileDialog> dialogs;
    std::vector<std::function<void (const juce::File&)>> results;

    // Replacing launchDialog means no native window opens and a click returns at once; a test then
    // plays the user by calling results[i] with a file, as often as it likes. The lambda holds
    // this, so the log has to be alive whenever the editor may ask for a dialog.
    void attach (TVUI::Editor& editor)
    {
        editor.launchDialog = [this] (const TVUI::FileDialog& dialog, std::function<void (const juce::File&)> done) {
            dialogs.push_back (dialog);
            results.push_back (std::move (done));
        };
    }
};

// The flags the editor is expected to pass, kept in one place for the preset and the cabinet
// dialogs. Saving differs from opening by the mode and by the warning before a file is
// overwritten.
constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                          | juce::FileBrowserComponent::warnAboutOverwriting;

/** A job that holds the processor busy until released. */
struct BlockingJob
{
    // Atomic because the test's thread sets it while the job polls it from another.
    std::atomic<bool> release { false };

    // The job ignores its StopCheck, so nothing but release ends it. Set release before calling
    // waitForJobs() or EditorRig::tick(), which would otherwise wait without end, and keep this
    // object alive until the job has returned.
    void submitTo (Processor& processor)
    {
        processor.submitJob ([this] (const TV::StopCheck&) {
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    }
};
}

// Opens the editor twice on one processor: first with the stored defaults, then after writing a
// size and a page into the processor, as a restored state would.
TEST (TubevaneEditor, OpensAtTheStoredSizeAndPageWithItsLimits)
{
    EditorRig rig;
    auto& editor = rig.open();

    EXPECT_EQ (editor.getBounds(), R (0, 0, 1800, 1100));
    EXPECT_EQ (editor.currentTab, 1);
    ASSERT_NE (editor.getConstrainer(), nullptr);
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), 1100);
    EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), 760);
    EXPECT_EQ (editor.getConstrainer()->getMaximumWidth(), 2400);
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), 1500);
    EXPECT_TRUE (editor.isTimerRunning());
    // Integer division: 1000 / 15 gives a 66 ms interval.
    EXPECT_EQ (editor.getTimerInterval(), 1000 / 15);
    EXPECT_EQ (&editor.getLookAndFeel(), &editor.theme);
    EXPECT_EQ (editor.docsButton.getBounds(), R (1760, 12, 28, 30));
    EXPECT_EQ (editor.controls.size(), numParameters);

    // Rows up to Row::offline are the header's controls and sit on the editor itself. The later
    // ones sit on the scrolled page, so the row order decides the parent.
    for (auto& [row, control] : editor.controls)
    {
        EXPECT_EQ (control->getParentComponent(), row <= (int) Row::offline ? (juce::Component*) &editor : (juce::Component*) &editor.page);
        EXPECT_EQ (&control->slider.getLookAndFeel(), &editor.theme);
    }

    // A restored size and page, and a size the host asks for, reach the processor.
    rig.processor->editorWidth.store (1300);
    rig.processor->editorHeight.store (900);
    rig.processor->selectedTab.store (2);
    // open() creates the new editor and then destroys the old one, so the reference editor dangles
    // from here on; use reopened.
    auto& reopened = rig.open();
    EXPECT_EQ (reopened.getBounds(), R (0, 0, 1300, 900));
    EXPECT_EQ (reopened.currentTab, 2);
    // The way back: a resize of the window is stored in the processor, where the next editor that
    // opens will find it.
    reopened.setSize (1650, 1020);
    EXPECT_EQ (rig.processor->editorWidth.load(), 1650);
    EXPECT_EQ (rig.processor->editorHeight.load(), 1020);
}

TEST (TubevaneEditor, TheControlsGetTheirKindsCaptionsSuffixesAndColours)
{
    EditorRig rig;
    auto& editor = rig.open();

    struct Expected
    {
        size_t row;
        int kind;
        const char* caption;
        const char* suffix;
    };

    // A sample of rows across the kinds, not the whole table. The unit may stand in the caption,
    // in the suffix or in both: the EQ faders carry it in the caption alone, Input in the suffix
    // alone, and IR Gain in both.
    const std::vector<Expected> table {
        { Row::input, TVUI::valueWithSideLabel, "Input", " dB" },
        { Row::output, TVUI::valueWithSideLabel, "Output", " dB" },
        { Row::bypass, TVUI::sideToggle, "Bypass", "" },
        { Row::live, TVUI::segmentedRow, "Live", "" },
        { Row::eq31, TVUI::verticalFader, "31 Hz (dB)", "" },
        { Row::eq31 + 9, TVUI::verticalFader, "16 kHz (dB)", "" },
        { Row::pedalStyle, TVUI::segmentedColumn, "Style", "" },
        { Row::pedalLevel, TVUI::knob, "Level (dB)", "" },
        { Row::ampEnable, TVUI::sideToggle, "Amp Enable", "" },
        { Row::topology, TVUI::wideChoice, "Topology", "" },
        { Row::txStyle, TVUI::choice, "Style", "" },
        { Row::ampOutput, TVUI::valueWithSideLabel, "Amp Output (trim)", " dB" },
        { Row::presence, TVUI::knob, "Presence", "" },
        { Row::presHz, TVUI::valueOnly, "Presence Anchor (Hz)", " Hz" },
        { Row::tightness, TVUI::knob, "Tightness", " %" },
        { Row::bright, TVUI::toggle, "Bright", "" },
        { Row::supply, TVUI::choice, "Supply", "" },
        { Row::recovery, TVUI::fader, "Sag Recovery (ms)", "" },
        { Row::irGain, TVUI::knob, "IR Gain (dB)", " dB" },
        { Row::highCut, TVUI::fader, "High Cut (Hz)", "" },
        { Row::gateBypass, TVUI::sideToggle, "Gate bypass", "" },
        { Row::gateThreshold, TVUI::valueWithSideLabel, "Thresh.", " dB" },
        { Row::gateRelease, TVUI::valueWithSideLabel, "Release", " ms" },
    };

    for (const auto& expected : table)
    {
        auto& c = editor.control (expected.row);
        // Names the control in a failure message, since the assertions below are shared by the
        // whole table.
        SCOPED_TRACE (c.getName());
        EXPECT_EQ (c.getKind(), expected.kind);
        EXPECT_EQ (c.label.getText(), expected.caption);
        EXPECT_EQ (c.slider.getTextValueSuffix(), expected.suffix);
    }

    EXPECT_EQ (editor.control (Row::input).slider.getTextFromValue (0.0), "0.0 dB");
    // A property that was never set reads as a void var, which converts to false, so this holds
    // for a missing property as well as for one set to false.
    EXPECT_FALSE ((bool) editor.control (Row::ampOutput).slider.getProperties()[TVUI::numericOnlyProperty]);
    EXPECT_TRUE ((bool) editor.control (Row::output).slider.getProperties()[TVUI::numericOnlyProperty]);
    // The knob's fill tells the stage it belongs to: the preamp, the power stage (which the
    // feedback knob shares) and the transformer have their own colours, while a tone knob such as
    // Low has the accent colour.
    EXPECT_EQ (editor.control (Row::preDrive).slider.findColour (juce::Slider::rotarySliderFillColourId), TVUI::preampRed);
    EXPECT_EQ (editor.control (Row::powerDrive).slider.findColour (juce::Slider::rotarySliderFillColourId), TVUI::powerAmber);
    EXPECT_EQ (editor.control (Row::feedback).slider.findColour (juce::Slider::rotarySliderFillColourId), TVUI::powerAmber);
    EXPECT_EQ (editor.control (Row::txDrive).slider.findColour (juce::Slider::rotarySliderFillColourId), TVUI::transformerLilac);
    EXPECT_EQ (editor.control (Row::low).slider.findColour (juce::Slider::rotarySliderFillColourId), TVUI::accentTeal);

    // The fixed texts of the header and pages.
    EXPECT_EQ (editor.tabButtons[0].getButtonText(), "EQ + Drive Pedal");
    EXPECT_EQ (editor.tabButtons[1].getButtonText(), "Amp Head");
    EXPECT_EQ (editor.tabButtons[2].getButtonText(), "IR Loader");
    EXPECT_EQ (editor.rigPresetBox.getNumItems(), 8);
    EXPECT_EQ (editor.rigPresetBox.getItemText (0), "Initial rig - IR required");

    // Item 0 is the initial rig, so factory rig i stands at item i + 1. The name goes over with
    // its length, so it needs no terminating zero.
    for (size_t i = 0; i < factoryRigs.size(); ++i)
        EXPECT_EQ (editor.rigPresetBox.getItemText ((int) i + 1), juce::String (factoryRigs[i].name.data(), factoryRigs[i].name.size()));

    EXPECT_EQ (editor.rigPresetBox.getTooltip(), "Complete rig preset, including cabinet");
    EXPECT_EQ (editor.ampPresetBox.getNumItems(), 7);
    EXPECT_EQ (editor.ampPresetBox.getItemText (3), "American 50");
    EXPECT_EQ (editor.rigSaveButton.getButtonText(), "Save As");
    EXPECT_EQ (editor.loadWavButton.getButtonText(), "Load WAV...");
    EXPECT_EQ (editor.nextIrButton.getTooltip(), "Next supported WAV IR in the same folder (wraps). Load WAV to select a folder.");
    EXPECT_TRUE ((bool) editor.circuitButton.getProperties()[TVUI::alignLeftProperty]);
}

// Checks the header at its widest sample, on both sides of the breakpoint and at the minimum
// width. The fixed-width items keep their sizes within a layout; the two meters share what is
// left.
TEST (TubevaneEditor, TheHeaderIsNarrowBelow1560Pixels)
{
    EditorRig rig;
    auto& editor = rig.open();

    editor.setSize (1800, 1100);
    EXPECT_EQ (editor.titleArea, R (24, 10, 322, 48));
    EXPECT_EQ (editor.rigCaptionArea, R (366, 19, 94, 34));
    EXPECT_EQ (editor.rigPresetBox.getBounds(), R (462, 19, 210, 34));
    EXPECT_EQ (editor.rigLoadButton.getBounds(), R (680, 19, 62, 34));
    EXPECT_EQ (editor.rigSaveButton.getBounds(), R (748, 19, 78, 34));
    EXPECT_EQ (editor.control (Row::input).getBounds(), R (850, 19, 158, 34));
    EXPECT_EQ (editor.inputMeterArea, R (1020, 14, 191, 47));
    EXPECT_EQ (editor.control (Row::output).getBounds(), R (1223, 19, 158, 34));
    EXPECT_EQ (editor.outputMeterArea, R (1393, 14, 191, 47));
    EXPECT_EQ (editor.control (Row::bypass).getBounds(), R (1606, 19, 146, 34));
    EXPECT_EQ (editor.tabButtons[2].getBounds(), R (446, 84, 205, 42));
    EXPECT_EQ (editor.control (Row::live).getBounds(), R (1024, 87, 292, 35));
    EXPECT_EQ (editor.control (Row::offline).getBounds(), R (1340, 87, 292, 35));
    EXPECT_EQ (editor.effectiveArea, R (1654, 84, 126, 42));
    EXPECT_EQ (editor.statusLabel.getBounds(), R (24, 133, 1752, 25));
    EXPECT_EQ (editor.viewport.getBounds(), R (16, 166, 1768, 920));

    // From 1560 the preset box keeps its 210 px and the meters their 65 px at least.
    editor.setSize (1560, 1100);
    EXPECT_EQ (editor.rigPresetBox.getBounds(), R (462, 19, 210, 34));
    EXPECT_EQ (editor.tabButtons[0].getY(), 84);
    // The meters take the loss in width equally: 1800 - 1560 = 240 px less leaves each 191 - 120 =
    // 71 px. The Output control follows 12 px after the meter, at 1020 + 71 + 12 = 1103.
    EXPECT_EQ (editor.inputMeterArea, R (1020, 14, 71, 47));
    EXPECT_EQ (editor.control (Row::output).getX(), 1103);
    EXPECT_LT (editor.outputMeterArea.getRight(), editor.control (Row::bypass).getX());
    EXPECT_LT (editor.control (Row::bypass).getRight(), editor.docsButton.getX());

    // One pixel under the breakpoint the preset group drops to a second row at y = 68. The tabs
    // move from 84 to 120 and the viewport from 166 to 202, both by 36 px, while the viewport's
    // bottom edge stays at 1086. The room freed in the first row lets the meters grow to 325 px.
    editor.setSize (1559, 1100);
    EXPECT_EQ (editor.titleArea, R (24, 10, 300, 48));
    EXPECT_EQ (editor.rigCaptionArea, R (24, 68, 94, 34));
    EXPECT_EQ (editor.rigPresetBox.getBounds(), R (120, 68, 260, 34));
    EXPECT_EQ (editor.rigLoadButton.getBounds(), R (388, 68, 62, 34));
    EXPECT_EQ (editor.rigSaveButton.getBounds(), R (456, 68, 78, 34));
    EXPECT_EQ (editor.control (Row::input).getBounds(), R (350, 19, 158, 34));
    EXPECT_EQ (editor.inputMeterArea, R (520, 14, 325, 47));
    EXPECT_EQ (editor.control (Row::output).getBounds(), R (857, 19, 158, 34));
    EXPECT_EQ (editor.tabButtons[2].getBounds(), R (316, 120, 140, 42));
    EXPECT_EQ (editor.control (Row::live).getBounds(), R (927, 123, 220, 35));
    EXPECT_EQ (editor.control (Row::offline).getBounds(), R (1171, 123, 220, 35));
    EXPECT_EQ (editor.effectiveArea, R (1413, 120, 126, 42));
    EXPECT_EQ (editor.viewport.getBounds(), R (16, 202, 1527, 884));

    editor.setSize (1100, 760);
    // The meters shrink by half of the 459 px lost since 1559, from 325 to 96. The input meter
    // ends at 520 + 96 = 616, Output starts 12 px later at 628 = 350 + 278, and its 158 px and
    // another 12 px gap give the 170.
    EXPECT_EQ (editor.outputMeterArea, R (350 + 278 + 170, 14, 96, 47));
    EXPECT_LT (editor.control (Row::bypass).getRight(), editor.docsButton.getX());
}

// Measures each page on both sides of the 1450 px breakpoint. The breakpoint is on the page's
// width, not the window's, so a window can have the narrow header and wide pages at the same time.
TEST (TubevaneEditor, PagesAreWideFrom1450PixelsAndAsTallAsTheirContent)
{
    EditorRig rig;
    auto& editor = rig.open();
    // The viewport takes 16 px off each side, so 1482 - 32 = 1450. Its height under the narrow
    // header is 884, and the tallest of the three pages here is 880, so no scroll bar takes width
    // from the page.
    editor.setSize (1482, 1100); // a page 1450 wide, no scroll bar on any page

    editor.showTab (0);
    ASSERT_EQ (editor.page.getWidth(), 1450);
    // The EQ part is 442 px tall while its plot stands beside the faders, and 650 once the plot
    // has the full width to itself. The pedal part adds 328 in both layouts.
    EXPECT_EQ (editor.page.getHeight(), 442 + 328);
    EXPECT_EQ (editor.eqPlot.getBounds(), R (826 + 28, 73, 1450 - 826 - 52, 340)); // eqw = 1450 x 0.57 = 826
    // Ten faders at a pitch of 79 px, each 73 wide with a 6 px gap. The last one ends at 28 + 711
    // + 73 = 812, short of the 826 px share that the EQ has.
    EXPECT_EQ (editor.control (Row::eq31 + 9).getBounds(), R (28 + 9 * 79, 91, 73, 322));
    EXPECT_EQ (editor.control (Row::pedalLevel).getBounds(), R (244 + 2 * 184, 526, 168, 198));
    EXPECT_EQ (editor.signalFlowArea, R (820, 569, 1450 - 504 - 344, 124));
    EXPECT_EQ (editor.sections.size(), 2u);
    EXPECT_EQ (editor.sections[0].title, "GATE > 10-BAND INPUT EQ");
    EXPECT_EQ (editor.sections[1].area, R (8, 464, 1434, 290));

    editor.showTab (1);
    // 816 + 174 is the height with the circuit settings unfolded. They start folded, which takes
    // 110 off and leaves 880.
    EXPECT_EQ (editor.page.getHeight(), 816 + 174 - 110);
    // Shares of the width are cut down to whole pixels: 1450 x 0.43 = 623.5 becomes 623, and the
    // guide gets 555 / 2 = 277.
    EXPECT_EQ (editor.resonanceGuide.getBounds(), R (623 + 254, 561, (1450 - 623 - 272) / 2, 224)); // w = 1450 x 0.43 = 623
    EXPECT_EQ (editor.control (Row::topology).getBounds(), R (826, 20, 1450 - 826 - 240, 36));
    EXPECT_EQ (editor.ampBadgeArea, R (594, 20, 140, 34));

    editor.showTab (2);
    EXPECT_EQ (editor.page.getHeight(), 828);
    EXPECT_EQ (editor.irBrowser.getBounds(), R (731, 21, 692, 164));
    EXPECT_EQ (editor.control (Row::irBypass).getBounds(), R (4 * 280 + 26, 678, 260, 72));

    editor.setSize (1481, 1100); // a page narrower than 1450
    editor.showTab (0);
    // Read from the page instead of computed, because the narrow page is 978 px tall in an 884 px
    // viewport and a vertical scroll bar may take its thickness off the 1449 px.
    const auto e = editor.page.getWidth();
    ASSERT_LT (e, 1450);
    EXPECT_EQ (editor.page.getHeight(), 650 + 328);
    EXPECT_EQ (editor.eqPlot.getBounds(), R (24, 407, e - 48, 226));
    // The narrow layout has no room for the signal flow, and an empty area is how the page says
    // so.
    EXPECT_TRUE (editor.signalFlowArea.isEmpty());
    EXPECT_EQ (editor.control (Row::pedalDrive).getWidth(), (e - 292) / 3);

    editor.showTab (1);
    // The width e measured on the EQ page still holds here: this page is 1136 px tall, so it
    // overflows the viewport just the same.
    const auto w = e - 254;
    EXPECT_EQ (editor.page.getHeight(), 278 + 284 + 498 + 12 + 174 - 110);
    EXPECT_EQ (editor.resonanceGuide.getBounds(), R (24, 278 + 335 + 235, (e - 60) / 2, 196));
    EXPECT_EQ (editor.control (Row::tightness).getBounds(), R (w + 10, 278 + 358, 120, 158));
    EXPECT_EQ (editor.control (Row::topology).getBounds(), R (24, 76, e - 290, 36));
}

// Folds and unfolds through real clicks and checks that height, button text and the four controls
// change together, in both directions.
TEST (TubevaneEditor, UnfoldingTheCircuitSettingsGrowsTheAmpPageBy110Pixels)
{
    EditorRig rig;
    auto& editor = rig.open();
    const std::array<size_t, 4> circuitRows { Row::position, Row::resQ, Row::supply, Row::recovery };
    const auto folded = editor.page.getHeight();

    EXPECT_EQ (editor.circuitButton.getButtonText(), "+  Circuit / Frequency settings");

    for (auto row : circuitRows)
        EXPECT_FALSE (editor.control (row).isVisible());

    click (editor.circuitButton);
    EXPECT_TRUE (editor.showCircuitSettings);
    EXPECT_EQ (editor.page.getHeight(), folded + 110);
    EXPECT_EQ (editor.circuitButton.getButtonText(), "-  Circuit / Frequency settings");

    // Taken after the click on purpose. Unfolded, the page is 990 px tall in a 920 px viewport, so
    // its width may differ from the folded one. Four columns with three 6 px gaps leave 54 px for
    // the margins, 26 of them on the left.
    const auto cw = (editor.page.getWidth() - 72) / 4;

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (editor.control (circuitRows[(size_t) i]).isVisible());
        EXPECT_EQ (editor.control (circuitRows[(size_t) i]).getBounds(), R (26 + i * (cw + 6), 884, cw, 66));
    }

    click (editor.circuitButton);
    EXPECT_EQ (editor.page.getHeight(), folded);

    for (auto row : circuitRows)
        EXPECT_FALSE (editor.control (row).isVisible());
}

// The page can change from two sides: a click, which also writes the choice to the processor, and
// a value stored in the processor, which the editor takes up on its next tick.
TEST (TubevaneEditor, ShowingATabShowsOnlyItsWidgets)
{
    EditorRig rig;
    auto& editor = rig.open();
    click (editor.tabButtons[2]);

    EXPECT_EQ (rig.processor->selectedTab.load(), 2);
    EXPECT_EQ (editor.currentTab, 2);
    EXPECT_TRUE (editor.tabButtons[2].getToggleState());
    EXPECT_FALSE (editor.tabButtons[1].getToggleState());
    EXPECT_TRUE (editor.irBrowser.isVisible());
    EXPECT_TRUE (editor.cabinetPlot.isVisible());
    EXPECT_FALSE (editor.circuitStrip.isVisible());
    EXPECT_FALSE (editor.control (Row::preDrive).isVisible());
    EXPECT_TRUE (editor.control (Row::irGain).isVisible());
    EXPECT_TRUE (editor.control (Row::input).isVisible()); // the header stays

    // A page chosen elsewhere (another editor, a restored state) follows on the next tick.
    rig.processor->selectedTab.store (0);
    rig.tick();
    EXPECT_EQ (editor.currentTab, 0);
    EXPECT_FALSE (editor.irBrowser.isVisible());
    EXPECT_TRUE (editor.eqPlot.isVisible());
    EXPECT_TRUE (editor.control (Row::eq31).isVisible());
}

TEST (TubevaneEditor, TheTopBandIsInactiveAtAndBelow35556Hz)
{
    for (const auto& [rate, caption] : { std::pair { 32000.0, "16 kHz (inactive)" }, std::pair { 44100.0, "16 kHz" }, std::pair { 48000.0, "16 kHz" } })
    {
        // The rate is given when the rig is made, so each case needs its own rig. At 32 kHz the
        // top band's 16 kHz centre lies right at the Nyquist frequency.
        EditorRig rig (rate);
        auto& editor = rig.open();
        editor.showTab (0);
        EXPECT_EQ (editor.control (Row::eq31 + 9).label.getText(), caption) << rate;
        // The neighbouring bands keep their plain captions at each of the rates, including 32 kHz.
        EXPECT_EQ (editor.control (Row::eq31 + 8).label.getText(), "8 kHz");
        EXPECT_EQ (editor.control (Row::eq31 + 1).label.getText(), "63 Hz");
    }
}

TEST (TubevaneEditor, TheSignalFlowLightsWhatTheRigRuns)
{
    // Without the factory cabinets the initial rig finds no file to load, so the cabinet box has
    // to stay dark although IR bypass is off.
    EditorRig rig (48000.0, false); // no cabinet
    auto& editor = rig.open();
    editor.showTab (0);
    ASSERT_EQ (rig.processor->getCurrentIr(), nullptr);

    // signalFlowLit takes the values and whether a cabinet is loaded and needs no editor, so the
    // cases further down can be checked without drawing.
    const auto lit = TVUI::Editor::signalFlowLit (rig.processor->readRigSnapshot(), false);
    EXPECT_EQ (lit, (std::array<bool, 7> { true, false, false, false, true, false, true }));

    // As drawn: the "Amp" box is tinted, the "Gate" box is plain panel.
    const auto image = picture (editor.page);
    const auto area = editor.signalFlowArea;
    // Seven boxes share the width that six gaps of 14 px leave, 6 x 14 = 84. An area 602 px wide
    // gives boxes of (602 - 84) / 7 = 74 px.
    const auto bw = (area.getWidth() - 84) / 7;
    // A point 8 px inside the left edge of box i, to read the box's fill.
    const auto boxPixel = [&] (int i) { return image.getPixelAt (area.getX() + i * (bw + 14) + 8, area.getY() + 92); };
    EXPECT_EQ (boxPixel (1), TVUI::palettePanel);
    // The lit box is compared by a margin in green rather than by an exact colour, so the strength
    // of the tint may change a little without breaking the test.
    EXPECT_GT (boxPixel (4).getGreen(), TVUI::palettePanel.getGreen() + 15);

    // Box 5 needs both a loaded cabinet and IR bypass off. Here both hold; the first case lacks
    // the cabinet and the last one has it but is bypassed.
    const auto withIr = TVUI::Editor::signalFlowLit (defaultRigSnapshot(), true);
    EXPECT_TRUE (withIr[5]);
    auto values = defaultRigSnapshot();
    // Mind the senses of the rows: gate, EQ and pedal have bypass switches, so 0 lights their
    // boxes, while the amp has an enable switch, so 0 puts its box out. Boxes 0 and 6 stay lit in
    // both arrays.
    values[Row::gateBypass] = 0.0f;
    values[Row::eqBypass] = 0.0f;
    values[Row::pedalBypass] = 0.0f;
    values[Row::ampEnable] = 0.0f;
    values[Row::irBypass] = 1.0f;
    EXPECT_EQ (TVUI::Editor::signalFlowLit (values, true), (std::array<bool, 7> { true, true, true, true, false, false, true }));
}

TEST (TubevaneEditor, TheStatusLineSaysWhatIsBypassedAndWhenTheRigIsBeingPrepared)
{
    EditorRig rig (48000.0, false);
    auto& editor = rig.open();
    // Clearing matters even though nothing is loaded: it turns the state from a cabinet that is
    // missing into no cabinet at all, and the editor words the two differently.
    rig.processor->requestClearIr();
    rig.set (Row::bypass, 1.0f);
    rig.set (Row::irBypass, 1.0f);
    rig.tick();
    // The parts come in a fixed order: global bypass, IR bypass, then the message about the
    // cabinet. With IR bypass on, the message does not speak of muting, because the raw amp is
    // heard.
    EXPECT_EQ (editor.statusLabel.getText(), "GLOBAL BYPASS - original DI. IR BYPASS - raw amp output. No cabinet loaded.");
    EXPECT_EQ (editor.statusLabel.findColour (juce::Label::textColourId), TVUI::accentTeal);

    rig.set (Row::irBypass, 0.0f);
    rig.tick();
    EXPECT_EQ (editor.statusLabel.getText(), "GLOBAL BYPASS - original DI. IR required - processed rig muted");

    BlockingJob job;
    job.submitTo (*rig.processor);
    // The timer is called directly because rig.tick() would first wait for the job that is being
    // held.
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "GLOBAL BYPASS - original DI. Preparing rig...");

    // These buttons start loads, saves or changes of the cabinet, so they are locked while a job
    // is still running.
    for (auto* button : { &editor.rigLoadButton, &editor.rigSaveButton, &editor.ampLoadButton, &editor.ampSaveButton, &editor.loadWavButton,
                          &editor.clearIrButton, &editor.previousIrButton, &editor.nextIrButton })
        EXPECT_FALSE (button->isEnabled()) << button->getButtonText();

    // Has to come before rig.tick(), which waits for this job to end.
    job.release.store (true);
    rig.set (Row::bypass, 0.0f);
    rig.tick();
    EXPECT_EQ (editor.statusLabel.getText(), "IR required - processed rig muted");
    EXPECT_TRUE (editor.loadWavButton.isEnabled());
    EXPECT_FALSE (editor.nextIrButton.isEnabled()); // nothing to step from

    // A rig in preparation replaces the message, here "Saved x", while the bypass notes would
    // still stand in front of it, as the last case shows for an ordinary message.
    EXPECT_EQ (TVUI::Editor::statusLine ("Saved x", true, defaultRigSnapshot()), "Preparing rig...");
    auto bypassed = defaultRigSnapshot();
    bypassed[Row::irBypass] = 1.0f;
    EXPECT_EQ (TVUI::Editor::statusLine ("IR ready: a.wav", false, bypassed), "IR BYPASS - raw amp output. IR ready: a.wav");
}

TEST (TubevaneEditor, TheIrDescriptionNamesRatesLengthAndHash)
{
    // The file is 48 kHz in both cases, so the host's rate alone decides between the two endings.
    for (const auto& [hostRate, ending] : { std::pair { 48000.0, " (original rate)" }, std::pair { 44100.0, " (resampled)" } })
    {
        EditorRig rig (hostRate);
        auto& editor = rig.open();
        const auto file = rig.home->temp.write ("cabs/Small.wav", wavBytes (1, 48000.0, 2000, decayingNoise()));
        rig.processor->requestLoadIr (file);
        // The load runs as a job; the tick waits for it and then lets the editor read the result.
        rig.tick();

        const auto ir = rig.processor->getCurrentIr();
        ASSERT_NE (ir, nullptr);
        const auto lines = juce::StringArray::fromLines (editor.irInfoLabel.getText());
        ASSERT_EQ (lines.size(), 3);
        EXPECT_EQ (lines[0], "Small.wav");
        // The length comes from the source: 2000 samples / 48000 Hz = 41.7 ms, and it reads the
        // same when the host runs at 44.1 kHz.
        EXPECT_EQ (lines[1], "Mono / 48000 Hz source / 41.7 ms. Host " + juce::String (hostRate, 0) + " Hz" + ending);
        EXPECT_EQ (lines[2], "SHA-256: " + ir->sha256);
        EXPECT_TRUE (editor.nextIrButton.isEnabled());
    }

    EditorRig missing (48000.0, false);
    auto& editor = missing.open();
    missing.tick();
    // A rig that names a cabinet which cannot be found shows the file's name and the folder it was
    // expected in, so the user can put it there.
    EXPECT_EQ (editor.irInfoLabel.getText(), "Missing IR: Petrol singing lead.wav\n" + missing.home->factory.getFullPathName());

    // After an explicit clear no file is being looked for, so the text turns from the missing name
    // to what can be loaded.
    missing.processor->requestClearIr();
    missing.tick();
    EXPECT_EQ (editor.irInfoLabel.getText(), "IR required - load your cabinet WAV\nMono/stereo, up to 2 seconds. Processed audio is muted until "
                                             "loaded.\nGlobal Bypass returns DI. IR Bypass deliberately exposes raw amp.");
}

TEST (TubevaneEditor, MetersLightEighteenSegmentsMarkOversAndFallBy15PercentPerTick)
{
    EditorRig rig;
    auto& editor = rig.open();
    // Entries 0 and 1 are the input's channels and 2 and 3 the output's. No audio runs in this
    // test, so the values stored here are the only peaks the ticks find.
    auto& peaks = rig.processor->core.analysisBus.peaks;
    peaks[0].store (1.0f);
    // Just over full scale, while channel 0 is exactly at it. Full scale itself does not count as
    // an over, so one marker lights and the other does not.
    peaks[1].store (1.01f);
    peaks[2].store (0.2f);
    rig.tick();

    EXPECT_EQ (editor.meterLevels[0], 1.0f);
    // The tick takes a peak and leaves 0 behind, so a peak is counted once and the next tick sees
    // only what arrived since.
    EXPECT_EQ (peaks[0].load(), 0.0f); // taken
    EXPECT_EQ (TVUI::Editor::litSegments (1.0f), 18);
    EXPECT_EQ (TVUI::Editor::litSegments (0.2f), 14); // -14 dB
    EXPECT_EQ (TVUI::Editor::litSegments (0.0f), 0);

    const auto image = picture (editor);
    const auto area = editor.inputMeterArea;
    // 16 px at the left and 2 px at the right are not part of the segments. Below, j * span / 18
    // multiplies before it divides, so the rounding does not add up from segment to segment.
    const auto span = area.getWidth() - 18;

    for (int c = 0; c < 2; ++c)
    {
        const auto r = area.getY() + 4 + 18 * c;

        // Both input channels are at or above full scale, so the whole row is lit: the first
        // sixteen segments in teal and the last two in amber.
        for (int j = 0; j < 18; ++j)
            EXPECT_EQ (image.getPixelAt (area.getX() + 16 + j * span / 18 + 2, r + 3), j < 16 ? TVUI::accentTeal : TVUI::powerAmber) << c << " " << j;

        EXPECT_EQ (image.getPixelAt (area.getRight() - 2, r + 3) == TVUI::preampRed, c == 1) << "over marker of channel " << c;
    }

    const auto outR = editor.outputMeterArea;
    const auto outSpan = outR.getWidth() - 18;
    // A level of 0.2 lights 14 segments, so index 13 is the last lit one and index 14 the first
    // that shows the unlit colour.
    EXPECT_EQ (image.getPixelAt (outR.getX() + 16 + 13 * outSpan / 18 + 2, outR.getY() + 7), TVUI::accentTeal);
    EXPECT_EQ (image.getPixelAt (outR.getX() + 16 + 14 * outSpan / 18 + 2, outR.getY() + 7), juce::Colour (0xff39434d));

    rig.tick();
    // With no new peak the shown level falls to 0.85 of itself at each tick: 1.0 becomes 0.85, and
    // 1.01 is at about 0.73 after two.
    EXPECT_FLOAT_EQ (editor.meterLevels[0], 0.85f);
    rig.tick();
    EXPECT_FLOAT_EQ (editor.meterLevels[1], 1.01f * 0.85f * 0.85f);
    // Zero has no logarithm, so the reading stops at -72 dB. A level of 1.0e-9, which would be
    // -180 dB, ends on the same floor.
    EXPECT_EQ (TVUI::Editor::meterDb (0.0f), -72.0f);
    EXPECT_EQ (TVUI::Editor::meterDb (1.0e-9f), -72.0f);
}

// The refresh goes one way, from the processor to the widgets. If it notified on writing a slider
// or a segment, it would send the values back as if the user had moved them, and a host would
// record changes and gestures.
TEST (TubevaneEditor, ATickWritesWidgetsWithoutTouchingParametersAndWaitsWhileOffline)
{
    EditorRig rig;
    auto& editor = rig.open();
    rig.processor->requestFactoryRig (2);
    rig.processor->waitForJobs();
    rig.set (Row::live, 3.0f);
    rig.set (Row::pedalStyle, 2.0f);

    // Made after the rig is loaded and the rows are set, so those changes are not counted and both
    // totals start at 0.
    ParameterLog log (*rig.processor);
    rig.processor->selectedTab.store (0);
    editor.timerCallback();
    rig.processor->selectedTab.store (2);
    editor.timerCallback();
    editor.timerCallback();

    EXPECT_EQ (log.totalChanges(), 0);
    EXPECT_EQ (log.totalGestures(), 0);

    // Segments show the rows' values.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (editor.control (Row::live).segments[(size_t) i].getToggleState(), i == 3);
        EXPECT_EQ (editor.control (Row::offline).segments[(size_t) i].getToggleState(), i == 3);
        EXPECT_EQ (editor.control (Row::pedalStyle).segments[(size_t) i].getToggleState(), i == 2);
    }

    EXPECT_EQ (editor.circuitStrip.stripValues, rig.processor->readRigSnapshot());

    // Offline the tick returns at once: the meters' peaks stay where the audio thread left them.
    rig.processor->setNonRealtime (true);
    // Stored while offline, together with a new page below. The tick must take up neither, and the
    // first tick after the return to real time must take up both.
    rig.processor->core.analysisBus.peaks[0].store (0.5f);
    rig.processor->selectedTab.store (1);
    editor.timerCallback();
    EXPECT_EQ (rig.processor->core.analysisBus.peaks[0].load(), 0.5f);
    EXPECT_EQ (editor.currentTab, 2);
    rig.processor->setNonRealtime (false);
    editor.timerCallback();
    EXPECT_EQ (editor.meterLevels[0], 0.5f);
    EXPECT_EQ (editor.currentTab, 1);
}

// Follows the two preset names through edits and loads. A rig covers the amp, so an edit of the
// amp marks both names, while an edit outside the amp marks the rig's name alone.
TEST (TubevaneEditor, PresetBoxesShowNamesMarkedWhenModifiedAndApplyRigsAndModels)
{
    EditorRig rig;
    auto& editor = rig.open();
    rig.tick();
    EXPECT_EQ (editor.rigPresetBox.getText(), "Initial rig");
    EXPECT_EQ (editor.ampPresetBox.getText(), "Petrol Heavy");

    rig.set (Row::output, -3.0f);
    rig.tick();
    EXPECT_EQ (editor.rigPresetBox.getText(), "Initial rig *");
    EXPECT_EQ (editor.ampPresetBox.getText(), "Petrol Heavy");

    rig.set (Row::preDrive, 7.0f);
    rig.tick();
    EXPECT_EQ (editor.ampPresetBox.getText(), "Petrol Heavy *");

    // Ids count from 1, and id 1 is the initial rig, so id 4 is the third factory rig. The
    // synchronous notification makes the box act before the call returns, and the tick then waits
    // for the load.
    editor.rigPresetBox.setSelectedId (4, juce::sendNotificationSync);
    rig.tick();
    EXPECT_EQ (editor.rigPresetBox.getText(), "British crunch");
    // The amp's values came with the rig and not from an amp preset, so the box names no model.
    EXPECT_EQ (editor.ampPresetBox.getText(), "From rig");
    EXPECT_EQ (rig.value (Row::topology), (float) ampModels[2].topology);
    EXPECT_EQ (rig.processor->getIrSourceFile().getFileName(), "British crunch.wav");

    editor.ampPresetBox.setSelectedId (2, juce::sendNotificationSync);
    rig.tick();
    EXPECT_EQ (editor.ampPresetBox.getText(), "Brit30");
    EXPECT_EQ (rig.value (Row::topology), 1.0f);
    // Applying an amp model changes values that belong to the rig, so the rig's name gets its
    // mark.
    EXPECT_EQ (editor.rigPresetBox.getText(), "British crunch *");

    // Choosing the initial rig from the box also removes the cabinet, unlike the state the editor
    // opened with; hence the longer name.
    editor.rigPresetBox.setSelectedId (1, juce::sendNotificationSync);
    rig.tick();
    EXPECT_EQ (editor.rigPresetBox.getText(), "Initial rig - IR required");
    EXPECT_EQ (rig.processor->getCurrentIr(), nullptr);
    EXPECT_EQ (rig.value (Row::topology), (float) ampModels[5].topology);
}

TEST (TubevaneEditor, TheEffectiveOversamplingIsMarkedWhileSwitching)
{
    EditorRig rig;
    auto& editor = rig.open();
    // The processor stores the factor as a power of two: 1 shows as 2x, 3 as 8x and 0 as 1x. The
    // text is built from the two atomics when asked for, so no tick is needed.
    EXPECT_EQ (editor.effectiveText(), "Effective: 2x");
    rig.processor->activeOversampling.store (3);
    rig.processor->oversamplingSwitching.store (true);
    EXPECT_EQ (editor.effectiveText(), "Effective: 8x *");
    rig.processor->activeOversampling.store (0);
    rig.processor->oversamplingSwitching.store (false);
    EXPECT_EQ (editor.effectiveText(), "Effective: 1x");
}

TEST (TubevaneEditor, PresetDialogsAskForTheirScopeAndSavingForcesTheExtension)
{
    EditorRig rig;
    auto& editor = rig.open();
    DialogLog log;
    log.attach (editor);

    // The order of these clicks fixes the indices used below: 0 saves the rig, 1 saves the amp, 2
    // loads a rig and 3 loads an amp preset.
    click (editor.rigSaveButton);
    click (editor.ampSaveButton);
    click (editor.rigLoadButton);
    click (editor.ampLoadButton);
    ASSERT_EQ (log.dialogs.size(), 4u);

    const std::vector<std::tuple<const char*, const char*, int>> expected {
        { "Save Global rig", "*.brevanrig", saveFlags },
        { "Save Amp preset", "*.brevanamp", saveFlags },
        { "Load Global rig", "*.brevanrig", openFlags },
        { "Load Amp preset", "*.brevanamp", openFlags },
    };

    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (log.dialogs[i].title, std::get<0> (expected[i]));
        EXPECT_EQ (log.dialogs[i].pattern, std::get<1> (expected[i]));
        EXPECT_EQ (log.dialogs[i].flags, std::get<2> (expected[i]));
        // An empty file means that no start folder is suggested, unlike in the cabinet's dialog.
        EXPECT_EQ (log.dialogs[i].startFolder, juce::File());
    }

    const auto folder = rig.home->temp.folder.getChildFile ("presets");
    folder.createDirectory();

    // Saving: no extension gets one, another extension is replaced.
    log.results[0] (folder.getChildFile ("Crunch"));
    log.results[0] (folder.getChildFile ("Other.txt"));
    log.results[1] (folder.getChildFile ("Amp.brevanamp"));
    // Saving runs as a job, so the files can be looked for only after it has ended.
    rig.processor->waitForJobs();
    EXPECT_TRUE (folder.getChildFile ("Crunch.brevanrig").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("Other.brevanrig").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Other.txt").exists());
    EXPECT_TRUE (folder.getChildFile ("Amp.brevanamp").existsAsFile());

    // Loading uses the scope; a cancelled dialog does nothing.
    rig.set (Row::preDrive, 9.0f);
    // An empty file is what a cancelled dialog hands over. The value 9 set just before would be
    // lost if anything were loaded.
    log.results[3] (juce::File());
    rig.tick();
    EXPECT_EQ (rig.value (Row::preDrive), 9.0f);
    log.results[3] (folder.getChildFile ("Amp.brevanamp"));
    rig.tick();
    // The amp preset was saved before preDrive was set to 9, so loading it brings back the value
    // of the model the rig started with.
    EXPECT_FLOAT_EQ (rig.value (Row::preDrive), ampModels[5].preDrive);
    EXPECT_EQ (editor.ampPresetBox.getText(), "Amp");

    // A callback that arrives after the editor closed does nothing.
    const auto rigName = rig.processor->getPresetName (false);
    // Closes the editor while the log still holds its callbacks, as happens when the window is
    // closed with a dialog open. The callbacks have to notice that the editor is gone before they
    // use it.
    rig.editor.reset();
    log.results[0] (folder.getChildFile ("Late"));
    log.results[2] (folder.getChildFile ("Crunch.brevanrig"));
    rig.processor->waitForJobs();
    EXPECT_FALSE (folder.getChildFile ("Late.brevanrig").exists());
    EXPECT_EQ (rig.processor->getPresetName (false), rigName);
}

// Follows the dialog's start folder through four states: a factory cabinet, one of the user's own,
// a source that must not be browsed, and none. The last two fall back to the factory folder.
TEST (TubevaneEditor, TheIrDialogStartsInTheCabinetsFolderAndLoadsOnlyExistingFiles)
{
    EditorRig rig;
    auto& editor = rig.open();
    DialogLog log;
    log.attach (editor);
    click (editor.tabButtons[2]);

    click (editor.loadWavButton);
    ASSERT_EQ (log.dialogs.size(), 1u);
    EXPECT_EQ (log.dialogs[0].title, "Load cabinet WAV (mono/stereo, up to 2 s)");
    EXPECT_EQ (log.dialogs[0].pattern, "*.wav");
    EXPECT_EQ (log.dialogs[0].flags, openFlags);
    EXPECT_EQ (log.dialogs[0].startFolder, rig.home->factory); // the loaded factory cabinet's folder

    const auto file = rig.home->temp.write ("mine/Cab.wav", wavBytes (2, 44100.0, 4000, decayingNoise()));
    // The file does not exist, so the request is dropped and the factory cabinet stays loaded. The
    // same callback is then used again with a real file.
    log.results[0] (file.getSiblingFile ("Gone.wav"));
    rig.tick();
    EXPECT_EQ (rig.processor->getIrSourceFile().getFileName(), "Petrol singing lead.wav");
    log.results[0] (file);
    rig.tick();
    EXPECT_EQ (rig.processor->getIrSourceFile(), file);
    EXPECT_TRUE (editor.irInfoLabel.getText().startsWith ("Cab.wav\nStereo / 44100 Hz source"));

    click (editor.loadWavButton);
    EXPECT_EQ (log.dialogs[1].startFolder, file.getParentDirectory());
    EXPECT_EQ (editor.irBrowser.caption.getText(), "mine");

    // A cabinet path from a shared document that names another machine is never opened to browse.
    auto document = rig.saveDocument();
    // The object is shared with document, so changes made through this pointer are in what
    // rig.load() gets. The pointer owns nothing and is valid while document lives.
    auto* root = document.getDynamicObject();
    root->setProperty ("irSource", "//server/share/cabs/Cab.wav");
    // With the embedded cabinet, its name and its hash removed, the path is all the document says
    // about the cabinet.
    root->removeProperty ("ir");
    root->removeProperty ("irName");
    root->removeProperty ("irHash");
    rig.load (document);
    rig.tick();
    // The path is still kept as the cabinet's source; what is refused is to list its folder. The
    // browser therefore stays without a folder, and the dialog starts elsewhere.
    ASSERT_EQ (rig.processor->getIrSourceFile().getFullPathName(), "//server/share/cabs/Cab.wav");
    EXPECT_FALSE (rig.processor->isIrFolderBrowsable());
    EXPECT_EQ (editor.irBrowser.caption.getText(), "Cabinet files");
    EXPECT_EQ (editor.irBrowser.currentFolder, "");
    click (editor.loadWavButton);
    EXPECT_EQ (log.dialogs[2].startFolder, rig.home->factory);

    rig.processor->requestClearIr();
    rig.tick();
    click (editor.loadWavButton);
    EXPECT_EQ (log.dialogs[3].startFolder, rig.home->factory);
}

// Each click queues work in the processor, so a tick has to follow before the result can be read.
TEST (TubevaneEditor, ButtonsSendTheirRequests)
{
    EditorRig rig;
    auto& editor = rig.open();
    const auto factoryFile = rig.processor->getIrSourceFile();
    click (editor.tabButtons[2]);
    rig.tick();

    click (editor.nextIrButton);
    rig.tick();
    EXPECT_NE (rig.processor->getIrSourceFile(), factoryFile);
    EXPECT_EQ (rig.processor->getIrSourceFile().getParentDirectory(), rig.home->factory);

    // Stepping back from the neighbour returns to the starting file, so the two buttons use the
    // same order of files.
    click (editor.previousIrButton);
    rig.tick();
    EXPECT_EQ (rig.processor->getIrSourceFile(), factoryFile);

    click (editor.clearIrButton);
    rig.tick();
    EXPECT_EQ (rig.processor->getCurrentIr(), nullptr);
    // With the cabinet cleared there is no file whose folder could be stepped through.
    EXPECT_FALSE (editor.previousIrButton.isEnabled());
}

// Looks for text that does not fit, in three ways: glyphs that reach past their clip, ellipses
// where none are allowed, and labels that draw fewer glyphs than their text has. Pictures of the
// whole window and page come first, then each visible widget with the values it can show.
TEST (TubevaneEditor, EveryCaptionAndValueFitsOrEndsInAnEllipsisAtEveryWidth)
{
    EditorRig rig;
    auto& editor = rig.open();

    // The longest texts each place shows: "OFF", every segment, an 8x switch, the longest names.
    rig.processor->activeOversampling.store (3);
    rig.processor->oversamplingSwitching.store (true);

    // The modified mark makes a name longer, so the names are tested with it.
    juce::StringArray rigNames { "Initial rig - IR required *", "From rig *" };
    juce::StringArray ampNames { "From rig *" };

    for (const auto& r : factoryRigs)
        rigNames.add (juce::String (r.name.data(), r.name.size()) + " *");

    for (const auto& m : ampModels)
        ampNames.add (juce::String (m.name.data(), m.name.size()) + " *");

    // The deepest visible component under a point (the widgets do not all take mouse clicks).
    std::function<juce::Component* (juce::Component&, juce::Point<int>)> visibleAt = [&visibleAt] (juce::Component& c, juce::Point<int> p) {
        // Goes from the last child to the first because JUCE paints later children in front. The
        // point is moved into the child's coordinates at each level. A point that no visible child
        // holds belongs to the component itself.
        for (int i = c.getNumChildComponents(); --i >= 0;)
            if (auto* child = c.getChildComponent (i); child->isVisible() && child->getBounds().contains (p))
                return visibleAt (*child, p - child->getPosition());

        return &c;
    };

    // Shortened user content (file names, the hash, the status line) is fine; a caption is not.
    const auto describe = [&editor] (juce::Component* c) {
        if (c == &editor || c == &editor.page)
            return juce::String ("the editor's own painting");

        juce::String what;

        // Climbs from the widget that was hit. The innermost text is kept on the way, and the
        // first control or named parent ends the search, so a failure reads like a place in the
        // window.
        for (; c != nullptr && c != &editor && c != &editor.page; c = c->getParentComponent())
        {
            // Line breaks are replaced so that a failure stays on one line.
            if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && what.isEmpty())
                what = "\"" + label->getText().replace ("\n", " / ") + "\" in ";
            else if (auto* button = dynamic_cast<juce::Button*> (c); button != nullptr && what.isEmpty() && button->getButtonText().isNotEmpty())
                what = "\"" + button->getButtonText() + "\" in ";

            if (auto* control = dynamic_cast<TVUI::Control*> (c))
                return what + "the control of row " + juce::String (control->getRow());

            if (c->getName().isNotEmpty())
                return what + "the " + c->getName();
        }

        return what + "a widget";
    };

    const auto mayShorten = [&] (juce::Component* c) {
        return c != nullptr && (c == &editor.irInfoLabel || c == &editor.statusLabel || editor.irBrowser.isParentOf (c));
    };

    // The sizes mix the layouts: 1100 has the narrow header and narrow pages, 1500 the narrow
    // header with pages 1468 px wide before any scroll bar, and from 1619 on both are wide.
    for (const auto& [w, h] : { std::pair { 1100, 760 }, std::pair { 1500, 1100 }, std::pair { 1619, 1100 }, std::pair { 1800, 1100 },
                                std::pair { 2400, 1500 } })
    {
        editor.setSize (w, h);

        for (const auto& [tab, unfolded] : { std::pair { 0, false }, std::pair { 1, false }, std::pair { 1, true }, std::pair { 2, false } })
        {
            editor.tabButtons[(size_t) tab].onClick();

            // A click flips the state, so it is made only when the state differs from the wanted
            // one. The state carries over from one page and size to the next.
            if (editor.circuitButton.getToggleState() != unfolded)
                click (editor.circuitButton);

            rig.tick();
            juce::StringArray cut, shortened;

            // The header from the editor's picture; the page whole, as if scrolled through.
            const auto header = recordedPicture (editor);
            // Painted on its own at full height, the page shows the parts that the viewport would
            // hide.
            const auto content = recordedPicture (editor.page);

            // The editor's picture also contains the page as seen through the viewport, where
            // scrolling may cut it. Those glyphs are skipped there and judged in the page's own
            // picture instead.
            const auto note = [&] (juce::Component& root, const RecordedPicture& picture, bool skipViewport) {
                for (const auto& glyph : picture.cuts)
                    if (! (skipViewport && editor.viewport.getBounds().toFloat().intersects (glyph)))
                        cut.addIfNotAlreadyThere (describe (visibleAt (root, glyph.getCentre().toInt())));

                for (const auto& glyph : picture.ellipses)
                    if (! (skipViewport && editor.viewport.getBounds().toFloat().intersects (glyph)))
                        if (auto* c = visibleAt (root, glyph.getCentre().toInt()); ! mayShorten (c))
                            shortened.addIfNotAlreadyThere (describe (c));
            };

            note (editor, header, true);
            note (editor.page, content, false);

            // Each widget shows every value it can take: a label all of its text (or an ellipsis
            // where it leaves some out), a combo box each of its items, a switch both states, a
            // slider's value box its smallest and largest values.
            const auto fits = [&] (juce::Component& c) {
                // Painted alone, the widget has its own bounds as the clip, so text that leaves
                // its box is found even where nothing around it would hide the text.
                const auto picture = recordedPicture (c);

                if (! picture.cuts.empty() || (! picture.ellipses.empty() && ! mayShorten (&c)))
                    cut.addIfNotAlreadyThere (describe (&c));
            };

            std::function<void (juce::Component&)> checkWidgets = [&] (juce::Component& c) {
                // Hidden widgets are skipped with their children, so the controls of the other
                // pages wait for their own turn in the loop.
                if (! c.isVisible())
                    return;

                // A label can drop whole lines without cutting a glyph. Comparing the inked glyphs
                // with those of the full text laid out without limits finds that; an ellipsis
                // counts as an honest sign that text was left out.
                if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && label->getText().isNotEmpty())
                    if (const auto alone = recordedPicture (*label); alone.inked < inkedGlyphsOf (*label) && alone.ellipses.empty())
                        cut.addIfNotAlreadyThere (describe (label));

                if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
                {
                    const auto text = box->getText();

                    for (int i = 0; i < box->getNumItems(); ++i)
                    {
                        // Nothing is notified here or in the branches below, so trying out texts
                        // and values does not move a parameter. The shown text is put back
                        // afterwards.
                        box->setText (box->getItemText (i), juce::dontSendNotification);
                        fits (*box);
                    }

                    box->setText (text, juce::dontSendNotification);
                }
                else if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&c))
                {
                    // Two flips show both states and leave the switch as it was.
                    for (int i = 0; i < 2; ++i)
                    {
                        toggle->setToggleState (! toggle->getToggleState(), juce::dontSendNotification);
                        fits (*toggle);
                    }
                }
                else if (auto* slider = dynamic_cast<juce::Slider*> (&c))
                {
                    const auto value = slider->getValue();

                    // The two ends of the range stand for the values between them; the slider's
                    // own value is restored afterwards.
                    for (const auto end : { slider->getMinimum(), slider->getMaximum() })
                    {
                        slider->setValue (end, juce::dontSendNotification);
                        fits (*slider);
                    }

                    slider->setValue (value, juce::dontSendNotification);
                }

                for (auto* child : c.getChildren())
                    checkWidgets (*child);
            };

            for (auto* child : editor.getChildren())
                checkWidgets (*child);

            EXPECT_TRUE (cut.isEmpty()) << w << " px, page " << tab << ": cut off in " << cut.joinIntoString (", ");
            EXPECT_TRUE (shortened.isEmpty()) << w << " px, page " << tab << ": shortened in " << shortened.joinIntoString (", ");
        }

        // Every factory name fits its preset box.
        for (const auto& [box, names] : { std::pair { &editor.rigPresetBox, rigNames }, std::pair { &editor.ampPresetBox, ampNames } })
        {
            for (const auto& name : names)
            {
                // Names with the mark are not among the box's items, so they are written as plain
                // text.
                box->setText (name, juce::dontSendNotification);
                const auto picture = recordedPicture (*box);
                EXPECT_TRUE (picture.cuts.empty() && picture.ellipses.empty()) << w << " px: " << name << " in a box of " << box->getWidth();
            }
        }
    }
}

TEST (TubevaneEditor, SnapshotsOfEveryPage)
{
    EditorRig rig;
    auto& editor = rig.open();
    // Four different levels, the last one over full scale. No audio follows, so the meters fall
    // with each tick, and by the last of the fifteen pictures they are near 0.85^14, a tenth of
    // where they began.
    rig.processor->core.analysisBus.peaks[0].store (0.5f);
    rig.processor->core.analysisBus.peaks[1].store (0.45f);
    rig.processor->core.analysisBus.peaks[2].store (0.9f);
    rig.processor->core.analysisBus.peaks[3].store (1.05f);
    rig.set (Row::eqBypass, 0.0f);
    rig.set (Row::eq31 + 2, 6.0f);
    rig.set (Row::eq31 + 7, -4.0f);
    rig.set (Row::gateBypass, 0.0f);

    for (const auto& [w, h] : { std::pair { 1100, 760 }, std::pair { 1500, 1100 }, std::pair { 1619, 1100 }, std::pair { 1800, 1100 },
                                std::pair { 2400, 1500 } })
    {
        editor.setSize (w, h);

        for (int tab = 0; tab < 3; ++tab)
        {
            editor.tabButtons[(size_t) tab].onClick();
            rig.tick();

            if (tab == 2)
            {
                // The folder is scanned in the background; without the wait the picture could show
                // an empty list and the row count would depend on timing.
                EXPECT_TRUE (finishScan (editor.irBrowser));
                EXPECT_EQ (editor.irBrowser.getNumRows(), 7);
            }

            TestSupport::writeSnapshot (editor, "Tubevane-page" + juce::String (tab) + "-" + juce::String (w) + "x" + juce::String (h));
        }
    }

    editor.setSize (1800, 1100);
    editor.tabButtons[1].onClick();
    click (editor.circuitButton);
    rig.tick();
    TestSupport::writeSnapshot (editor, "Tubevane-page1-unfolded-1800x1100");
    // The position lies beyond the end on purpose: the viewport limits it to the lowest one, which
    // shows the bottom of the page.
    editor.viewport.setViewPosition (0, editor.page.getHeight());
    TestSupport::writeSnapshot (editor, "Tubevane-page1-unfolded-1800x1100-scrolled");
}

TEST (TubevaneEditor, TheInputMeterNeverReadsASignedZeroForATakeNormalisedJustBelowFullScale)
{
    // A guitar take normalised to peak a fiftieth of a decibel under full scale, strummed at an
    // uneven pace: each strum's attack brings the input meter within a twentieth of a decibel
    // below 0 dBFS, which raw number text signs.
    EditorRig rig;
    rig.open();
    const auto chord = TestMaterial::guitarChord (48000.0, 1.0, 10.0);
    // A fixed seed gives the same strum lengths on each run, so the counts at the end can be
    // repeated.
    juce::Random random (5);
    std::vector<float> take;

    // Each strum is the start of the same chord, 0.35 to 0.85 s long or 16800 to 40800 samples, so
    // the chord needs at least that many. The last piece may carry the take past 12 s.
    while (take.size() < (size_t) (12.0 * 48000.0))
        take.insert (take.end(), chord.begin(), chord.begin() + (std::ptrdiff_t) ((0.35 + 0.5 * random.nextDouble()) * 48000.0));

    auto peak = 0.0f;

    for (const auto x : take)
        peak = std::max (peak, std::abs (x));

    // -0.02 dB is a gain of about 0.998. A reading between that and -0.05 dB rounds to zero at one
    // decimal but keeps its minus sign in plain number text.
    const auto scale = juce::Decibels::decibelsToGain (-0.02f) / peak;
    int ticks = 0, rawSignedZero = 0, shownSignedZero = 0;
    juce::AudioBuffer<float> buffer (2, 512);

    // Whole blocks only; what remains at the end of the take is left out.
    for (size_t start = 0; start + 512 <= take.size(); start += 512)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, scale * take[start + (size_t) i]);

        rig.processor->processBlock (buffer, rig.midi);

        // The editor's 15 Hz timer: a tick every sixth block.
        if ((start / 512) % 6 != 5)
            continue;

        // Six blocks of 512 samples at 48 kHz last 64 ms, close to the timer's 66 ms. The tick
        // takes the highest peak of those blocks.
        rig.tick();
        const auto loudest = std::max (rig.editor->meterLevels[0], rig.editor->meterLevels[1]);
        ++ticks;
        // The same level is written twice, once as a plain number with one decimal and once as the
        // meter shows it, so the two counts can be compared tick by tick.
        rawSignedZero += TestSupport::signsAZero (juce::String (TVUI::Editor::meterDb (loudest), 1)) ? 1 : 0;
        shownSignedZero += TestSupport::signedZeroCount (TVUI::Editor::meterText (loudest));
    }

    std::printf ("[ figures  ] guitar take peaking 0.02 dB under full scale: %d ticks; the input meter reads \"-0.0 dBFS\" in %d "
                 "of them with the raw number text, %d as shown\n", ticks, rawSignedZero, shownSignedZero);
    // Makes sure the take really reaches the critical range often enough; without this the next
    // check could pass on material that never comes near it.
    EXPECT_GT (rawSignedZero, 5);
    EXPECT_EQ (shownSignedZero, 0);
}
