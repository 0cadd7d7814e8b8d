/*
 * Builds the plug-in window and keeps it in step with the processor. The constructor creates one
 * control per parameter row, styles them from a table and wires the buttons to processor requests.
 * From then on a timer pulls the state back: it reads one snapshot per tick, refreshes texts,
 * segments, meters and button states, and repaints. Tab changes run through showTab, which hides
 * the page's contents before laying them out again. File dialogs finish later, so their callbacks
 * check that the editor still exists.
 */
#include "TubevaneEditor.h"

#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Decibels.h"

#include <cmath>

namespace Tubevane::TVUI
{

namespace
{
    // A string_view need not end in a null character, so the length is passed along with the
    // pointer.
    juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }

    constexpr std::array<const char*, Editor::numTabs> tabNames { "EQ + Drive Pedal", "Amp Head", "IR Loader" };

    // statusLine searches the processor's status for exactly this wording; a status phrased
    // differently passes through unchanged.
    const juce::String irRequiredText { "IR required - processed rig muted" };

    /** How each row's control looks: kind, caption (empty: the row's name), value suffix and knob
        fill (transparent: the Theme's). */
    struct ControlLook
    {
        size_t row;
        int kind;
        const char* caption;
        const char* suffix;
        juce::uint32 fill;
    };

    constexpr juce::uint32 themeFill = 0;

    // The table is built on the first call and shared by every later editor. A row not listed here
    // keeps its control's initial look, apart from the EQ bands, which the constructor sets up
    // itself.
    const std::vector<ControlLook>& controlLooks()
    {
        static const std::vector<ControlLook> looks {
            { Row::input, valueWithSideLabel, "Input", " dB", themeFill },
            { Row::output, valueWithSideLabel, "Output", " dB", themeFill },
            { Row::bypass, sideToggle, "Bypass", "", themeFill },
            { Row::live, segmentedRow, "", "", themeFill },
            { Row::offline, segmentedRow, "", "", themeFill },
            { Row::eqBypass, sideToggle, "Bypass", "", themeFill },
            { Row::pedalBypass, sideToggle, "Bypass", "", themeFill },
            { Row::pedalStyle, segmentedColumn, "Style", "", themeFill },
            { Row::pedalDrive, knob, "Drive", "", themeFill },
            { Row::pedalTone, knob, "Tone", "", themeFill },
            { Row::pedalLevel, knob, "Level (dB)", "", themeFill },
            { Row::ampEnable, sideToggle, "", "", themeFill },
            { Row::topology, wideChoice, "", "", themeFill },
            { Row::preStyle, choice, "Style", "", themeFill },
            { Row::powerStyle, choice, "Style", "", themeFill },
            { Row::txStyle, choice, "Style", "", themeFill },
            { Row::preDrive, knob, "Drive", "", 0xffff9292 },
            { Row::powerDrive, knob, "Drive", "", 0xffffcb73 },
            { Row::txDrive, knob, "Drive", "", 0xffc895e6 },
            { Row::ampOutput, valueWithSideLabel, "Amp Output (trim)", " dB", themeFill },
            { Row::low, knob, "", "", themeFill },
            { Row::mid, knob, "", "", themeFill },
            { Row::high, knob, "", "", themeFill },
            { Row::presence, knob, "", "", themeFill },
            { Row::resonance, knob, "", "", themeFill },
            { Row::lowHz, valueOnly, "", " Hz", themeFill },
            { Row::midHz, valueOnly, "", " Hz", themeFill },
            { Row::highHz, valueOnly, "", " Hz", themeFill },
            { Row::presHz, valueOnly, "", " Hz", themeFill },
            { Row::resHz, valueOnly, "", " Hz", themeFill },
            { Row::tightness, knob, "Tightness", " %", themeFill },
            { Row::bright, toggle, "", "", themeFill },
            { Row::sag, knob, "Sag", " %", 0xffffcb73 },
            { Row::feedback, knob, "Feedback", " %", 0xffffcb73 },
            { Row::position, choice, "", "", themeFill },
            { Row::supply, choice, "", "", themeFill },
            { Row::resQ, fader, "", "", themeFill },
            { Row::recovery, fader, "", "", themeFill },
            { Row::irBypass, toggle, "", "", themeFill },
            { Row::normalize, toggle, "", "", themeFill },
            { Row::lowCutOn, toggle, "", "", themeFill },
            { Row::highCutOn, toggle, "", "", themeFill },
            { Row::irGain, knob, "", " dB", themeFill },
            { Row::lowCut, fader, "", "", themeFill },
            { Row::highCut, fader, "", "", themeFill },
            { Row::gateBypass, sideToggle, "Gate bypass", "", themeFill },
            { Row::gateThreshold, valueWithSideLabel, "Thresh.", " dB", themeFill },
            { Row::gateRelease, valueWithSideLabel, "Release", " ms", themeFill },
        };

        return looks;
    }
}

//==============================================================================
Editor::Editor (Processor& owner)
    : juce::AudioProcessorEditor (owner),
      docsButton (*this, "Velmora Tubevane"),
      processor (owner),
      irBrowser (owner),
      tooltips (this, tooltipDelayMs),
      eqPlot (owner, Plot::inputEq),
      irPlot (owner, Plot::impulse),
      cabinetPlot (owner, Plot::cabinet),
      resonanceGuide (owner, 0),
      supplyGuide (owner, 1)
{
    setLookAndFeel (&theme);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    addAndMakeVisible (viewport);
    // The false leaves ownership of the page with the editor, so the viewport does not delete it.
    viewport.setViewedComponent (&page, false);
    viewport.setScrollBarsShown (true, false);
    page.onPaint = [this] (juce::Graphics& g) { paintPage (g); };

    // Rows up to offline sit on the editor itself and stay put, while later rows go on the page
    // and scroll with it. Page controls start hidden. The split depends on the order of the rows,
    // so a row inserted before offline lands in the fixed part.
    for (int row = 0; row < (int) numParameters; ++row)
    {
        auto control = std::make_unique<Control> (processor, row);

        if (row <= (int) Row::offline)
            addAndMakeVisible (*control);
        else
            page.addChildComponent (*control);

        control->slider.setLookAndFeel (&theme);
        controls[row] = std::move (control);
    }

    // The bands are addressed by offset from eq31, so their rows must be consecutive and in the
    // same order as eqBandFrequencies.
    for (size_t band = 0; band < eqBandFrequencies.size(); ++band)
        control (Row::eq31 + band).setKind (verticalFader);

    for (const auto& look : controlLooks())
    {
        auto& c = control (look.row);
        c.setKind (look.kind);

        if (juce::String (look.caption).isNotEmpty())
            c.label.setText (look.caption, juce::dontSendNotification);

        c.slider.setTextValueSuffix (look.suffix);

        if (look.fill != themeFill)
            c.slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (look.fill));
    }

    // The amp output is a fader with its caption beside it.
    control (Row::ampOutput).slider.getProperties().set (numericOnlyProperty, false);

    for (int i = 0; i < numTabs; ++i)
    {
        auto& tab = tabButtons[(size_t) i];
        tab.setButtonText (tabNames[(size_t) i]);
        // The choice is stored in the processor before the tab is shown. Without that, the next
        // timer tick would find a different stored tab and switch back.
        tab.onClick = [this, i] {
            processor.selectedTab.store (i);
            showTab (i);
        };
        addAndMakeVisible (tab);
    }

    // Item ids start at 1 because a JUCE combo box uses 0 for no selection. Id 1 is the initial
    // rig and factory rig i has id i + 2, so the first factory rig, id 2, is requested as index 0.
    rigPresetBox.addItem ("Initial rig - IR required", 1);

    for (size_t i = 0; i < factoryRigs.size(); ++i)
        rigPresetBox.addItem (text (factoryRigs[i].name), (int) i + 2);

    rigPresetBox.setName ("Global preset");
    rigPresetBox.setTooltip ("Complete rig preset, including cabinet");
    rigPresetBox.onChange = [this] {
        const auto id = rigPresetBox.getSelectedId();

        if (id == 1)
            processor.requestAmpModel (5, false);
        else if (id >= 2 && id <= (int) factoryRigs.size() + 1)
            processor.requestFactoryRig (id - 2);
    };
    addAndMakeVisible (rigPresetBox);
    addAndMakeVisible (rigLoadButton);
    addAndMakeVisible (rigSaveButton);

    for (size_t i = 0; i < ampModels.size(); ++i)
        ampPresetBox.addItem (text (ampModels[i].name), (int) i + 1);

    ampPresetBox.setName ("Amp preset");
    // Amp ids are the model index plus 1. Id 0, which means that no item is selected, requests
    // nothing.
    ampPresetBox.onChange = [this] {
        if (const auto id = ampPresetBox.getSelectedId(); id > 0)
            processor.requestAmpModel (id - 1, true);
    };

    // These widgets also start hidden, so nothing shows before a tab has been chosen.
    for (auto* widget : pageWidgets())
        page.addChildComponent (widget);

    statusLabel.setFont (plainFont (15.0f));
    statusLabel.setColour (juce::Label::textColourId, accentTeal);
    addAndMakeVisible (statusLabel);
    irInfoLabel.setFont (plainFont (15.0f));
    irInfoLabel.setJustificationType (juce::Justification::centredLeft);

    previousIrButton.setTooltip ("Previous supported WAV IR in the same folder (wraps). Load WAV to select a folder.");
    nextIrButton.setTooltip ("Next supported WAV IR in the same folder (wraps). Load WAV to select a folder.");
    circuitButton.setTooltip ("Show tone-stack routing, resonance Q and power-supply settings");
    circuitButton.getProperties().set (alignLeftProperty, true);
    // The button flips its own state before onClick runs, so the handler below reads the new
    // state.
    circuitButton.setClickingTogglesState (true);

    rigLoadButton.onClick = [this] { openPresetChooser (false, false); };
    rigSaveButton.onClick = [this] { openPresetChooser (false, true); };
    ampLoadButton.onClick = [this] { openPresetChooser (true, false); };
    ampSaveButton.onClick = [this] { openPresetChooser (true, true); };
    loadWavButton.onClick = [this] { openIrChooser(); };
    clearIrButton.onClick = [this] { processor.requestClearIr(); };
    previousIrButton.onClick = [this] { processor.requestStepIr (-1); };
    nextIrButton.onClick = [this] { processor.requestStepIr (+1); };
    // The window size has not changed, so JUCE would not call resized by itself; the new layout
    // has to be asked for.
    circuitButton.onClick = [this] {
        showCircuitSettings = circuitButton.getToggleState();
        resized();
    };

    // The chooser is kept in a member because it must outlive this call while the dialog is open.
    // Launching another dialog replaces the previous chooser. A cancelled dialog passes an empty
    // file to done.
    launchDialog = [this] (const FileDialog& dialog, std::function<void (const juce::File&)> done) {
        chooser = std::make_unique<juce::FileChooser> (dialog.title, dialog.startFolder, dialog.pattern, true);
        chooser->launchAsync (dialog.flags, [done = std::move (done)] (const juce::FileChooser& c) { done (c.getResult()); });
    };

    // Setting the size triggers a layout, so it comes after all the children exist. The stored tab
    // is clamped, so 7 would open tab 2 and -1 tab 0. The timer starts last, once everything it
    // refreshes is in place.
    setSize (processor.editorWidth.load(), processor.editorHeight.load());
    showTab (std::clamp (processor.selectedTab.load(), 0, numTabs - 1));
    startTimerHz (timerHz);
}

Editor::~Editor()
{
    // Stopped first, so no tick can reach the controls and widgets taken apart below.
    stopTimer();
    irBrowser.scanThread.stopThread (-1); // no folder scan outlives the window
    // JUCE requires a look-and-feel to be detached before it is destroyed. The sliders were given
    // the theme directly, so clearing the controls here, ahead of the members' own destruction,
    // releases those references too.
    setLookAndFeel (nullptr);
    chooser.reset();
    viewport.setViewedComponent (nullptr, false);
    controls.clear();
}

// Both the constructor and showTab work from this list, so a new page widget must be added here to
// be attached to the page and hidden on a tab change. The pointers do not own anything.
std::vector<juce::Component*> Editor::pageWidgets()
{
    return { &irBrowser,     &ampPresetBox, &ampLoadButton, &ampSaveButton, &previousIrButton, &nextIrButton,
             &irInfoLabel,   &eqPlot,       &irPlot,        &cabinetPlot,   &loadWavButton,    &clearIrButton,
             &circuitStrip,  &resonanceGuide, &supplyGuide, &circuitButton };
}

//==============================================================================
void Editor::showTab (int index)
{
    currentTab = index;
    // The browser gets its final visibility here, and the widget loop below skips it; otherwise
    // that loop would hide it again on its own tab.
    irBrowser.setVisible (index == 2);

    // Rows before eqBypass belong to the fixed part of the window and stay visible on every tab.
    for (auto& [row, c] : controls)
        if (row >= (int) Row::eqBypass)
            c->setVisible (false);

    for (auto* widget : pageWidgets())
        if (widget != &irBrowser)
            widget->setVisible (false);

    // Only the buttons' look changes. No notification is sent, so marking the active tab does not
    // act as another click.
    for (int i = 0; i < numTabs; ++i)
        tabButtons[(size_t) i].setToggleState (i == index, juce::dontSendNotification);

    // Each tab opens at its top instead of at the scroll position of the one before.
    viewport.setViewPosition (0, 0);
    resized();
    repaint();
}

void Editor::openPresetChooser (bool ampScope, bool save)
{
    const juce::String extension = ampScope ? ".brevanamp" : ".brevanrig";
    FileDialog dialog;
    dialog.title = juce::String (save ? "Save " : "Load ") + (ampScope ? "Amp preset" : "Global rig");
    dialog.pattern = "*" + extension;
    dialog.flags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting
                        : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The dialog can finish after the window has closed. The safe pointer then reads as null,
    // where a captured this would dangle.
    juce::Component::SafePointer<Editor> editor (this);

    launchDialog (dialog, [editor, ampScope, save, extension] (const juce::File& result) {
        if (editor == nullptr || result == juce::File())
            return;

        // The chosen name always ends up with the scope's extension: "lead.txt" saved as a rig
        // becomes "lead.brevanrig". Loading uses the file exactly as picked.
        if (save)
            editor->processor.requestSavePreset (result.withFileExtension (extension), ampScope);
        else
            editor->processor.requestLoadPreset (result, ampScope);
    });
}

void Editor::openIrChooser()
{
    // A folder named by a shared document on another machine is never opened, not even to list it.
    const auto path = processor.getIrSourceFile();
    const auto browsable = path != juce::File() && processor.isIrFolderBrowsable();

    FileDialog dialog;
    dialog.title = irDialogTitle;
    // With no source file, or one whose folder may not be browsed, the dialog starts in the
    // factory folder.
    dialog.startFolder = browsable ? path.getParentDirectory() : processor.getFactoryFolder();
    dialog.pattern = "*.wav";
    dialog.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    juce::Component::SafePointer<Editor> editor (this);

    launchDialog (dialog, [editor] (const juce::File& result) {
        // This check covers a cancelled dialog as well, since an empty file does not exist, and it
        // also rejects folders.
        if (editor != nullptr && result.existsAsFile())
            editor->processor.requestLoadIr (result);
    });
}

//==============================================================================
juce::String Editor::statusLine (const juce::String& processorStatus, bool busy, const RigSnapshot& values)
{
    // While a rig is being prepared, the processor's status is replaced and the IR bypass notice
    // is held back.
    auto line = busy ? juce::String ("Preparing rig...") : processorStatus;

    if (! busy && values[Row::irBypass] > 0.5f)
        line = "IR BYPASS - raw amp output. " + line.replace (irRequiredText, "No cabinet loaded.");

    // Added last so that it leads the line, busy or not. With both bypasses on and the IR missing,
    // the result is "GLOBAL BYPASS - original DI. IR BYPASS - raw amp output. No cabinet loaded."
    if (values[Row::bypass] > 0.5f)
        line = "GLOBAL BYPASS - original DI. " + line;

    return line;
}

juce::String Editor::irDescription (const TV::IR* ir, const juce::File& irFile, double hostRate)
{
    // A loaded IR takes precedence, and irFile is then not consulted. The length is samples x 1000
    // / rate, so 88200 samples at 44100 Hz read as 2000 ms; the rate must not be zero.
    if (ir != nullptr)
        return ir->displayName + "\n" + (ir->numChannels == 1 ? "Mono" : "Stereo") + " / " + Frame::numberText (ir->sampleRate, 0) + " Hz source / "
               + Frame::numberText ((double) ir->numSamples * 1000.0 / ir->sampleRate, 1) + " ms. Host " + Frame::numberText (hostRate, 0) + " Hz"
               + (ir->sampleRate == hostRate ? " (original rate)" : " (resampled)") + "\nSHA-256: " + ir->sha256;

    // A file is named but no IR is loaded, so the user is told which file and folder were
    // expected.
    if (irFile != juce::File())
        return "Missing IR: " + irFile.getFileName() + "\n" + irFile.getParentDirectory().getFullPathName();

    return "IR required - load your cabinet WAV\nMono/stereo, up to 2 seconds. Processed audio is muted until loaded.\n"
           "Global Bypass returns DI. IR Bypass deliberately exposes raw amp.";
}

juce::String Editor::effectiveText() const
{
    // The stored value is a power of two: 0, 1, 2 and 3 show as 1x, 2x, 4x and 8x. The clamp keeps
    // the shift in that range, and the asterisk marks a switch still under way.
    return "Effective: " + juce::String (1 << std::clamp (processor.activeOversampling.load(), 0, 3)) + "x"
           + (processor.oversamplingSwitching.load() ? " *" : "");
}

// The number, the lit segments and the over-range mark all use this conversion, so they cannot
// disagree about a level.
float Editor::meterDb (float level)
{
    return Frame::gainToDb (level, -72.0f);
}

juce::String Editor::meterText (float loudest)
{
    return Frame::numberText (meterDb (loudest), 1) + " dBFS";
}

int Editor::litSegments (float level)
{
    const auto dB = meterDb (level);
    int lit = 0;

    // The first segment lights at -60 dB and the others follow in equal steps. The last threshold
    // lies one step below 0 dB, so the bar is full slightly before full scale.
    for (int j = 0; j < meterSegments; ++j)
        if (dB >= (float) j * 60.0f / (float) meterSegments - 60.0f)
            ++lit;

    return lit;
}

juce::String Editor::bandCaption (int band, double hostRate)
{
    const auto name = text (parameterRows[Row::eq31 + (size_t) band].definition.name);
    // Drops a bracketed ending, so "Name (unit)" becomes "Name". A name without " (" is kept
    // whole.
    const auto caption = name.upToFirstOccurrenceOf (" (", false, false);
    // A band at or above 0.45 of the host rate is marked inactive. At 44100 Hz the limit is 19845
    // Hz, so a 20 kHz band would be marked; at 48000 Hz the limit is 21600 Hz and it would not.
    return eqBandFrequencies[(size_t) band] >= 0.45 * hostRate ? caption + " (inactive)" : caption;
}

//==============================================================================
void Editor::timerCallback()
{
    // During an offline render nothing is refreshed, so the window keeps its last state.
    if (processor.isNonRealtime())
        return;

    // Meters rise at once and fall by a factor of 0.85 per tick, about 1.4 dB. After ten ticks
    // without signal a level of 1.0 has dropped to about 0.2, so changing timerHz also changes the
    // fall time.
    for (size_t k = 0; k < meterLevels.size(); ++k)
        meterLevels[k] = std::max (Frame::takePeak (processor.core.analysisBus, (int) k), meterLevels[k] * 0.85f);

    // Follows a tab change made outside this editor. An out-of-range value is ignored, which
    // leaves the clamped tab from the constructor in place.
    if (const auto tab = processor.selectedTab.load(); tab != currentTab && tab >= 0 && tab < numTabs)
        showTab (tab);

    // Read once per tick, so the segments, the circuit strip and the status line all describe the
    // same moment.
    const auto values = processor.readRigSnapshot();

    // The value's whole part picks the lit segment. Setting it without a notification keeps the
    // display from acting like a user's click.
    for (auto& [row, c] : controls)
        if (c->getKind() == segmentedRow || c->getKind() == segmentedColumn)
            for (int i = 0; i < Control::numSegments; ++i)
                c->segments[(size_t) i].setToggleState ((int) values[(size_t) row] == i, juce::dontSendNotification);

    circuitStrip.stripValues = values;

    // Must stay silent: a notification would run onChange, and a name matching a listed preset
    // would request that preset again on every tick. The flag chooses between rig (false) and amp
    // (true), and the asterisk marks unsaved changes.
    rigPresetBox.setText (processor.getPresetName (false) + (processor.isModified (false) ? " *" : ""), juce::dontSendNotification);
    ampPresetBox.setText (processor.getPresetName (true) + (processor.isModified (true) ? " *" : ""), juce::dontSendNotification);

    // One reading serves both the status line and the buttons, so they agree within a tick.
    const auto busy = processor.isBusy();
    statusLabel.setText (statusLine (processor.getStatusText(), busy, values), juce::dontSendNotification);

    const auto ir = processor.getCurrentIr();
    const auto irFile = processor.getIrSourceFile();
    irInfoLabel.setText (irDescription (ir.get(), irFile, (double) processor.core.analysisBus.sampleRate.load()), juce::dontSendNotification);

    if (currentTab == 2)
    {
        // The browser lists only folders it may open: not one named by a shared document on another machine.
        if (processor.isIrFolderBrowsable())
            irBrowser.syncToFile (irFile, ir != nullptr);
        else
            irBrowser.syncToFile ({}, false);
    }

    // Stepping goes through the IR's own folder, so it needs a loaded IR that knows its source
    // file.
    previousIrButton.setEnabled (! busy && ir != nullptr && ir->sourceFile != juce::File());
    nextIrButton.setEnabled (previousIrButton.isEnabled());

    for (auto* button : { &rigLoadButton, &rigSaveButton, &ampLoadButton, &ampSaveButton, &loadWavButton, &clearIrButton })
        button->setEnabled (! busy);

    // The casts give the list a single element type, which the braces need to form a range. The
    // repaint of the editor itself afterwards covers what paint draws, such as the meters and the
    // oversampling text.
    for (juce::Component* display : { (juce::Component*) &eqPlot, (juce::Component*) &irPlot, (juce::Component*) &cabinetPlot,
                                      (juce::Component*) &circuitStrip, (juce::Component*) &resonanceGuide, (juce::Component*) &supplyGuide,
                                      (juce::Component*) &page })
        display->repaint();

    repaint();
}

//==============================================================================
void Editor::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff292f36), 0.0f, paletteBackground, (float) getHeight()));
    g.fillAll();

    g.setColour (juce::Colour (0xff4a535b));
    g.drawHorizontalLine (72, 0.0f, (float) W);

    g.setColour (paletteText);
    g.setFont (boldFont (W >= wideHeaderWidth ? 24.0f : 22.0f));
    g.drawFittedText ("VELMORA | TUBEVANE", titleArea, juce::Justification::centredLeft, 1, 0.85f);

    g.setFont (boldFont (14.0f));
    g.drawFittedText ("Global preset:", rigCaptionArea, juce::Justification::centredLeft, 1);

    g.setFont (plainFont (14.0f));
    g.drawText (effectiveText(), effectiveArea, juce::Justification::centred, true);

    // meterLevels holds the input pair at 0 and 1 and the output pair at 2 and 3; the timer fills
    // it in that order.
    drawMeter (g, inputMeterArea, 0);
    drawMeter (g, outputMeterArea, 2);
}

void Editor::drawMeter (juce::Graphics& g, juce::Rectangle<int> area, int first)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // The 18 pixels set aside make room for the channel letter. The minimums here and in the next
    // line keep the bars drawable in a very narrow area.
    const auto span = std::max (30, w - 18);
    const auto segmentWidth = std::max (1, span / meterSegments - 2);

    for (int c = 0; c < 2; ++c)
    {
        const auto r = y + 4 + 18 * c;
        const auto level = meterLevels[(size_t) (first + c)];
        const auto lit = litSegments (level);

        g.setColour (mutedText);
        g.setFont (plainFont (11.0f));
        g.drawText (c == 0 ? "L" : "R", x, r - 4, 12, 14, juce::Justification::left, true);

        for (int j = 0; j < meterSegments; ++j)
        {
            // The unlit case is tested first, so the colour split at segment 16 applies to lit
            // segments only.
            g.setColour (j >= lit ? juce::Colour (0xff39434d) : j < 16 ? accentTeal : powerAmber);
            // Multiplying before dividing spreads the rounding along the bar: a span of 100 over
            // 24 segments would start them at 0, 4, 8, 12, 16, 20, 25 and so on, ending near the
            // full width.
            g.fillRect (x + 16 + j * span / meterSegments, r, segmentWidth, 7);
        }

        // The mark needs a level strictly above 0 dB. Because it follows the falling meter level,
        // a single peak of 1.2 shows for two ticks: 1.2, then 1.02, then 0.87 puts it out.
        if (meterDb (level) > 0.0f)
        {
            g.setColour (preampRed);
            g.fillRect (x + w - 4, r - 1, 4, 9);
        }
    }

    // One number stands for both channels, taken from the louder.
    const auto loudest = std::max (meterLevels[(size_t) first], meterLevels[(size_t) first + 1]);
    g.setColour (mutedText);
    g.setFont (plainFont (10.0f));
    g.drawText (meterText (loudest), x + 16, y + h - 11, w - 16, 11, juce::Justification::right, true);
}

} // namespace Tubevane::TVUI
