// Where every widget of the editor sits, the panels of each page and the rig's signal flow.

#include "TubevaneEditor.h"

#include "Processor.h"

namespace Tubevane::TVUI
{

namespace
{
    using R = juce::Rectangle<int>;

    /** A length times a fraction, truncated. */
    int times (int length, double fraction) { return (int) (length * fraction); }
}

// Page coordinates, since page widgets sit inside the scrolling page. The visibility call matters
// as much as the bounds: showTab hides the page widgets before it lays a page out, so a widget
// that no layout function places stays hidden.
void Editor::place (juce::Component& component, juce::Rectangle<int> bounds)
{
    component.setBounds (bounds);
    component.setVisible (true);
}

// Looks the row up through control(), whose map access throws for a row without a control, so
// callers depend on the check at the top of resized().
void Editor::placeControl (size_t row, juce::Rectangle<int> bounds)
{
    place (control (row), bounds);
}

// Panels are painted rather than being components, so they are collected here for paintPage, which
// draws them in the order they were added. Each rectangle is in page coordinates.
void Editor::addSection (juce::Rectangle<int> area, juce::Colour colour, const juce::String& title)
{
    sections.push_back ({ area, title, colour });
}

void Editor::resized()
{
    // A resize can arrive while the controls are still being created. Laying out then would ask
    // control() for a row that is not in the map yet and throw.
    if (controls.size() != numParameters)
        return;

    const auto W = getWidth(), H = getHeight();
    processor.editorWidth.store (W);
    processor.editorHeight.store (H);

    layoutHeader (W, H);

    // No page has been chosen yet, so the header alone is laid out. The first page gets its layout
    // once currentTab is 0 or more.
    if (currentTab < 0)
        return;

    // The page is as wide as the viewport shows it; when its height brings up the scroll bar, the
    // page is laid out once more for the narrower width.
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto e = viewport.getMaximumVisibleWidth();
        // Each pass starts from empty lists. Without this the second pass would add every panel
        // twice, and the badge or signal flow of another tab would keep its old rectangle.
        sections.clear();
        ampBadgeArea = {};
        signalFlowArea = {};
        const auto height = layoutPage (e);
        // Sizing the page is what can bring up the scroll bar, so the visible width is read again
        // below and compared with the one just used. The limit of two passes ends the loop even if
        // the widths keep differing.
        page.setSize (e, height);

        if (viewport.getMaximumVisibleWidth() == e)
            break;
    }

    // JUCE repaints nothing for a component whose size stays the same, yet the panels may have
    // changed with the tab or the circuit settings, so the repaint is asked for explicitly.
    page.repaint();
}

// Below wideHeaderWidth the rig presets drop to a second row under the title, which pushes the
// tabs from y 84 to 120 and the page from y 166 to 202.
void Editor::layoutHeader (int W, int H)
{
    const auto narrow = W < wideHeaderWidth;

    titleArea = { 24, 10, narrow ? 300 : 322, 48 };

    const auto ry = narrow ? 68 : 19;
    rigCaptionArea = { narrow ? 24 : 366, ry, 94, 34 };
    // Wide, the preset box keeps the width the longest preset names need (the header turns wide
    // only where that leaves the meters their room).
    const auto b = narrow ? 510 : 460;
    rigPresetBox.setBounds (narrow ? 120 : 462, ry, b - 250, 34);
    // The two buttons follow the box's right edge in both forms. Narrow, the box spans 120 to 380
    // and Load starts at 168 + 220 = 388; wide, it spans 462 to 672 and Load starts at 460 + 220 =
    // 680.
    const auto b2 = narrow ? 168 : b;
    rigLoadButton.setBounds (b2 + 220, ry, 62, 34);
    rigSaveButton.setBounds (b2 + 288, ry, 78, 34);

    const auto x0 = narrow ? 350 : b + 390;
    control (Row::input).setBounds (x0, 19, 158, 34);
    // The room between x0 and the bypass switch is halved, and each half holds a trim and its
    // meter. At W = 1100, a = (1100 - 194 - 350) / 2 = 278, so a meter is 96 wide; at 1560, a =
    // 253 and it is 71. The floor of 65 takes effect only below a width of 1038.
    const auto a = (W - (narrow ? 194 : 204) - x0) / 2;
    const auto mw = std::max (65, a - 182);
    inputMeterArea = { x0 + 170, 14, mw, 47 };
    control (Row::output).setBounds (x0 + a, 19, 158, 34);
    outputMeterArea = { x0 + a + 170, 14, mw, 47 };
    control (Row::bypass).setBounds (W - 194, 19, 146, 34); // wide enough for the switch and its "OFF"

    const auto ty = narrow ? 120 : 84;

    for (int i = 0; i < numTabs; ++i)
        tabButtons[(size_t) i].setBounds (24 + i * (narrow ? 146 : 211), ty, narrow ? 140 : 205, 42);

    const auto segmentWidth = narrow ? 220 : 292;
    // The oversampling rows are anchored to the right edge and the tabs to the left, so their
    // distance is smallest at the least width. At W = 1100 the tabs end at 456 and the live row
    // starts at 468.
    control (Row::live).setBounds (narrow ? W - 632 : W - 776, ty + 3, segmentWidth, 35);
    control (Row::offline).setBounds (narrow ? W - 388 : W - 460, ty + 3, segmentWidth, 35);
    effectiveArea = { W - 146, ty, 126, 42 };

    statusLabel.setBounds (24, ty + 49, W - 48, 25);
    // The height is what remains below the status line, less a margin: the viewport's bottom edge
    // is at ty + 82 + H - ty - 96 = H - 14 for either header form.
    viewport.setBounds (16, ty + 82, W - 32, H - ty - 96);
}

// Places the current tab's widgets, adds its panels, and returns the height the page needs, which
// resized() then gives it. An index without a page yields 0.
int Editor::layoutPage (int e)
{
    switch (currentTab)
    {
        case 0: return layoutEqAndPedal (e);
        case 1: return layoutAmpHead (e);
        case 2: return layoutIrLoader (e);
        default: return 0;
    }
}

// Wide, the equaliser plot stands beside the band faders; narrow, it goes below them and the upper
// panel grows from 442 to 650. The overdrive panel hangs from h0, so the page is 770 or 978 high.
int Editor::layoutEqAndPedal (int e)
{
    const auto wide = e >= widePageWidth;
    const auto h0 = wide ? 442 : 650;

    addSection ({ 8, 8, e - 16, h0 }, accentTeal, "GATE > 10-BAND INPUT EQ");
    placeControl (Row::eqBypass, { e - 220, 12, 200, 34 });

    auto& gateBypass = control (Row::gateBypass);
    // The gate rows share one low strip, so they trade the kind their row data gave them for one
    // with the caption at the side, and take captions short enough for that column. Repeating this
    // at each layout changes nothing further.
    gateBypass.setKind (sideToggle);
    gateBypass.label.setText ("Gate bypass", juce::dontSendNotification);
    placeControl (Row::gateBypass, { 28, 53, 190, 30 });

    auto& threshold = control (Row::gateThreshold);
    threshold.setKind (valueWithSideLabel);
    threshold.label.setText ("Thresh.", juce::dontSendNotification);
    threshold.slider.setTextValueSuffix (" dB");
    placeControl (Row::gateThreshold, { 228, 49, 220, 36 });

    auto& release = control (Row::gateRelease);
    release.setKind (valueWithSideLabel);
    release.label.setText ("Release", juce::dontSendNotification);
    release.slider.setTextValueSuffix (" ms");
    placeControl (Row::gateRelease, { 460, 49, 220, 36 });

    const auto eqw = wide ? times (e, 0.57) : e - 48;
    // Integer division keeps the ten columns equal and leaves the remainder at the right. With e =
    // 1450, eqw is 826 and bw is 79, so the last fader ends at 28 + 9 * 79 + 73 = 812, ahead of
    // the plot at 854.
    const auto bw = (eqw - 36) / 10;
    const auto hostRate = (double) processor.core.analysisBus.sampleRate.load();

    for (int k = 0; k < 10; ++k)
    {
        // Counts up from the first band, so the ten band rows must stay together and in order in
        // the parameter table. The pedal knobs and the amp equaliser rows are reached the same
        // way.
        auto& band = control (Row::eq31 + (size_t) k);
        band.label.setText (bandCaption (k, hostRate), juce::dontSendNotification);
        place (band, { 28 + k * bw, 91, bw - 6, wide ? 322 : 282 });
    }

    place (eqPlot, wide ? R (eqw + 28, 73, e - eqw - 52, 340) : R (24, 407, e - 48, 226));

    addSection ({ 8, h0 + 22, e - 16, 290 }, powerAmber, "OVERDRIVE");
    placeControl (Row::pedalBypass, { 255, h0 + 26, 200, 34 });
    placeControl (Row::pedalStyle, { 28, h0 + 78, 190, 218 });

    const auto kw = wide ? 168 : (e - 292) / 3;

    for (int j = 0; j < 3; ++j)
        placeControl (Row::pedalDrive + (size_t) j, { 244 + j * (kw + 16), h0 + 84, kw, 198 });

    // The diagram fits only beside fixed-width knobs. In the narrow form the knobs take the whole
    // row, and the empty rectangle tells drawSignalFlow to draw nothing.
    signalFlowArea = wide ? R (3 * kw + 316, h0 + 127, e - 3 * kw - 344, 124) : R();
    return h0 + 328;
}

// The page is stacked from two offsets: t, the height of the preset panel, which needs a second
// row when narrow, and o, the top of the three stage panels below the circuit strip. Later
// positions are relative to these.
int Editor::layoutAmpHead (int e)
{
    const auto wide = e >= widePageWidth;
    const auto t = wide ? 74 : 126;
    const auto o = t + 152;

    addSection ({ 8, 4, e - 16, t }, mutedText);
    place (ampPresetBox, { 138, 20, wide ? 260 : 250, 34 });
    place (ampLoadButton, { wide ? 408 : 398, 20, 70, 34 });
    place (ampSaveButton, { wide ? 488 : 478, 20, 88, 34 });
    ampBadgeArea = { wide ? 594 : 584, 20, 140, 34 };
    placeControl (Row::topology, wide ? R (times (e, 0.57), 20, e - times (e, 0.57) - 240, 36) : R (24, 76, e - 290, 36));
    placeControl (Row::ampEnable, { e - 214, wide ? 20 : 76, 192, 36 });
    place (circuitStrip, { 8, t + 16, e - 16, 122 });

    const auto x = e - 40;
    // The 40 taken off e is two margins of 8 and two gaps of 12. The last panel gets the
    // remainder, so truncation opens no gap at the right: e = 1450 gives g = 423, p = 549 and q =
    // 438, ending at 1442.
    const auto g = times (x, 0.3), p = times (x, 0.39), q = e - p - g - 40;
    addSection ({ 8, o, g, 206 }, preampRed, "PREAMP");
    addSection ({ g + 20, o, p, 206 }, powerAmber, "POWER AMP");
    addSection ({ g + p + 32, o, q, 206 }, transformerLilac, "TRANSFORMER");

    // The drive knob keeps a usable size and the style list takes what is left. With g = 423 a
    // third would be 141, so the knob stops at 132. The transformer panel reuses this knob width.
    const auto kb = std::clamp (g / 3, 86, 132);
    placeControl (Row::preStyle, { 26, t + 235, g - kb - 45, 66 });
    placeControl (Row::preDrive, { g - kb - 6, t + 201, kb, 143 });

    const auto m = times (p, 0.37);
    const auto n = (p - m - 28) / 3;
    placeControl (Row::powerStyle, { g + 38, t + 235, m - 26, 66 });

    // Named one by one, so these three knobs do not depend on being neighbours in the table.
    const std::array<size_t, 3> powerKnobs { Row::powerDrive, Row::sag, Row::feedback };

    for (int i = 0; i < 3; ++i)
        placeControl (powerKnobs[(size_t) i], { g + 20 + m + i * n, t + 201, n, 143 });

    placeControl (Row::txStyle, { g + p + 50, t + 235, q - kb - 45, 66 });
    placeControl (Row::txDrive, { g + p + 32 + q - kb - 14, t + 201, kb, 143 });

    addSection ({ 8, o + 218, e - 16, 52 }, mutedText);
    auto& ampOutput = control (Row::ampOutput);
    placeControl (Row::ampOutput, { 26, o + 227, e - 52, 34 });
    // Has to follow placeControl, because a change of size runs Control::resized, which would
    // overwrite these bounds. The caption then sits to the left of one long slider.
    ampOutput.label.setBounds (0, 0, 180, 34);
    ampOutput.slider.setBounds (190, 0, e - 242, 34);

    const auto r = wide ? 294 : 498;
    addSection ({ 8, o + 284, e - 16, r }, accentTeal, "AMP EQ & RESPONSE");

    const auto w = wide ? times (e, 0.43) : e - 254;
    const auto kw = (w - 28) / 5;

    // Each column pairs a band's level with its frequency below, so the rows from low and those
    // from lowHz must list the five bands in the same order.
    for (int k = 0; k < 5; ++k)
    {
        placeControl (Row::low + (size_t) k, { 28 + k * kw - 6, o + 337, kw - 6, 156 });
        placeControl (Row::lowHz + (size_t) k, { 28 + k * kw, o + 509, kw - 18, 32 });
    }

    placeControl (Row::tightness, { w + 10, o + 358, 120, 158 });
    placeControl (Row::bright, { w + 138, o + 387, 100, 65 });

    const auto gw = (wide ? e - w - 272 : e - 60) / 2;
    const auto gh = wide ? 224 : 196;
    const auto gx = wide ? w + 254 : 24;
    // Narrow, the two guides move 235 further down, under the faders, which is why the response
    // panel's height r rises from 294 to 498.
    const auto gy = o + 335 + (wide ? 0 : 235);
    place (resonanceGuide, { gx, gy, gw, gh });
    place (supplyGuide, { gx + gw + 12, gy, gw, gh });

    const auto u = o + 284 + r + 12;
    addSection ({ 8, u, e - 16, showCircuitSettings ? 160 : 50 }, mutedText);
    circuitButton.setButtonText (juce::String (showCircuitSettings ? "-  " : "+  ") + "Circuit / Frequency settings");
    // The toggle state mirrors showCircuitSettings without a notification, so that laying out the
    // page is not taken for a click.
    circuitButton.setToggleState (showCircuitSettings, juce::dontSendNotification);
    place (circuitButton, { 20, u + 8, e - 40, 34 });

    const std::array<size_t, 4> circuitRows { Row::position, Row::resQ, Row::supply, Row::recovery };
    const auto cw = (e - 72) / 4;

    for (int i = 0; i < 4; ++i)
    {
        auto& c = control (circuitRows[(size_t) i]);

        // place() can only show a widget, so folding the section up has to hide its four rows
        // here; otherwise they would stay at their old position over the shrunken panel.
        if (showCircuitSettings)
            place (c, { 26 + i * (cw + 6), u + 68, cw, 66 });
        else
            c.setVisible (false);
    }

    // Ends 14 below the last panel whether it is 160 or 50 high. Wide and folded, u is 816 and the
    // page 880; unfolded, it is 990.
    return u + 174 - (showCircuitSettings ? 0 : 110);
}

// Widths follow e but the heights are fixed, so this page is 828 high at any width: the last panel
// ends at 812, plus a margin of 16.
int Editor::layoutIrLoader (int e)
{
    addSection ({ 8, 8, e - 16, 186 }, accentTeal, "USER CABINET IR");
    place (loadWavButton, { 28, 60, 154, 40 });
    place (previousIrButton, { 28, 108, 72, 34 });
    place (nextIrButton, { 110, 108, 72, 34 });
    place (clearIrButton, { 28, 150, 154, 30 });
    place (irInfoLabel, { 196, 48, e / 2 - 203, 128 });
    place (irBrowser, { e / 2 + 6, 21, e / 2 - 33, 164 });

    const auto pw = (e - 28) / 2;
    place (irPlot, { 8, 210, pw, 362 });
    place (cabinetPlot, { e / 2 + 6, 210, pw, 362 });

    addSection ({ 8, 588, e - 16, 224 }, accentTeal, "CABINET & CLEANUP");
    // Five equal columns; the two cuts stack their switch above their frequency. With e = 1048, c
    // is 200 and the columns start at 26, 226, 426, 626 and 826.
    const auto c = (e - 48) / 5;
    placeControl (Row::irGain, { 26, 635, c - 20, 160 });
    placeControl (Row::normalize, { c + 26, 678, c - 20, 72 });
    placeControl (Row::lowCutOn, { 2 * c + 26, 640, c - 20, 64 });
    placeControl (Row::lowCut, { 2 * c + 26, 721, c - 20, 64 });
    placeControl (Row::highCutOn, { 3 * c + 26, 640, c - 20, 64 });
    placeControl (Row::highCut, { 3 * c + 26, 721, c - 20, 64 });
    placeControl (Row::irBypass, { 4 * c + 26, 678, c - 20, 72 });
    return 828;
}

//==============================================================================
void Editor::paintPage (juce::Graphics& g)
{
    // The page's child widgets paint after this, on top of the panels. All rectangles come from
    // the last layout, so a change to them shows only after resized() has run.
    g.fillAll (paletteBackground);

    for (const auto& section : sections)
        drawSection (g, section.area, section.colour, section.title);

    if (currentTab == 0)
        drawSignalFlow (g);

    if (currentTab == 1)
    {
        g.setColour (mutedText);
        g.setFont (boldFont (16.0f));
        g.drawText ("Amp preset:", 22, 14, 115, 40, juce::Justification::centredLeft, true);

        if (ampBadgeArea.getWidth() > 0 && ampBadgeArea.getHeight() > 0)
        {
            g.setColour (juce::Colour (0xff3d434a));
            g.fillRoundedRectangle (ampBadgeArea.toFloat(), 5.0f);
            g.setColour (paletteText);
            g.setFont (plainFont (13.0f));
            g.drawText ("Amp settings only", ampBadgeArea, juce::Justification::centred, true);
        }
    }
}

// The order must match signalFlowLabels. Bypass rows light their box when off, while ampEnable
// lights it when on; the IR box also needs a loaded response. In and Out are lit regardless.
std::array<bool, 7> Editor::signalFlowLit (const RigSnapshot& s, bool irLoaded)
{
    return { true,
             s[Row::gateBypass] < 0.5f,
             s[Row::eqBypass] < 0.5f,
             s[Row::pedalBypass] < 0.5f,
             s[Row::ampEnable] > 0.5f,
             s[Row::irBypass] < 0.5f && irLoaded,
             true };
}

void Editor::drawSignalFlow (juce::Graphics& g)
{
    if (signalFlowArea.isEmpty())
        return;

    const auto x = signalFlowArea.getX(), y = signalFlowArea.getY(), w = signalFlowArea.getWidth();
    const auto lit = signalFlowLit (processor.readRigSnapshot(), processor.getCurrentIr() != nullptr);

    g.setColour (mutedText);
    g.setFont (plainFont (14.0f));
    g.drawText ("RIG SIGNAL FLOW", x, y, w, 24, juce::Justification::centred, true);

    // Seven boxes share the width left by six gaps of 14, which is the 84. A width of 602 gives
    // boxes of 74, and the last one ends exactly at 6 * 88 + 74 = 602.
    const auto bw = (w - 84) / 7;

    for (int i = 0; i < 7; ++i)
    {
        const auto active = lit[(size_t) i];
        const auto xi = x + i * (bw + 14);
        const juce::Rectangle<float> area ((float) xi, (float) (y + 50), (float) bw, 48.0f);
        const auto ink = active ? accentTeal : mutedText.withAlpha (0.5f);

        g.setColour (active ? accentTeal.withAlpha (0.15f) : palettePanel);
        g.fillRoundedRectangle (area, 5.0f);
        g.setColour (ink);
        g.drawRoundedRectangle (area, 5.0f, 1.0f);
        g.setFont (boldFont (13.0f));
        g.drawText (signalFlowLabels[(size_t) i], area, juce::Justification::centred, true);

        if (i < 6)
        {
            // The arrow keeps 3 pixels clear of the box on either side of the 14 pixel gap, at
            // half the box's height: 50 + 48 / 2 = 74.
            g.setColour (mutedText);
            g.drawArrow ({ (float) (xi + bw + 3), (float) (y + 74), (float) (xi + bw + 11), (float) (y + 74) }, 1.0f, 4.0f, 4.0f);
        }
    }
}

} // namespace Tubevane::TVUI
