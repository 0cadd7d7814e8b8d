/*
 * Builds the Glintforge editor window: two section cards, a graph, global controls and level
 * meters. Attachments tie the controls to the processor's parameters, while a 30 Hz timer pulls
 * the rest: it drains frames into the graph, refreshes the status texts and preset names, and
 * takes peaks from the bus. Those peaks decay in shownPeaks, which paint() turns into text and
 * bars. The constructor reads the stored window size before it sets limits, and the destructor
 * stops the timer before it takes the rest apart.
 */
#include "ExciterEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"

#include <cmath>

namespace Glintforge
{

namespace
{
    const juce::Colour windowBackground { 0xff20242a };
    const juce::Colour panelColour { 0xff171b20 };
    const juce::Colour cardColour { 0xff252b32 };
    const juce::Colour cardSeparator { 0xff41484f };
    const juce::Colour textColour { 0xffe6e9ed };
    const juce::Colour dimText { 0xffbdc5ce };
    const juce::Colour statusGrey { 0xffaeb7c2 };
    const juce::Colour meterGreen { 0xff5fe0ac };
    const juce::Colour warningRed { 0xffff736e };
    const juce::Colour bypassAmber { 0xffffb372 };
    // Indexed by section, so the order must follow the section constants: bottom first, then air.
    const std::array<juce::Colour, numSections> accents { juce::Colour (0xffffa34f), juce::Colour (0xff46dbe6) };

    struct ControlText
    {
        const char* label;
        // Appended to the section's prefix to form the parameter id, so it must match the
        // parameter layout exactly.
        const char* suffix;
        // The unit shown after the value, with its leading space; it plays no part in the id.
        const char* textSuffix;
        const char* tooltip;
    };

    // The card's constructor reads these rows by control index, so their order must match the
    // control constants (sourceLow, sourceHigh, amountControl and so on) that resized() uses to
    // place the same sliders.
    const std::array<ControlText, SectionCard::numControls> controlTexts { {
        { "Source Low", "low", " Hz",
          "Requested source lower boundary. Effective range keeps half an octave separation and stays below Nyquist." },
        { "Source High", "high", " Hz",
          "Requested source upper boundary. When values conflict, Low has priority; effective values appear above." },
        { "Amount", "amount", " %", "Level of the added residual. Zero contributes exactly zero after the smooth transition." },
        { "Drive", "drive", " dB", "Nonlinear intensity, normalized small-signal gain. Zero dB generates no residual." },
        { "Tone", "tone", " %", "Shapes only the added signal: round/dark to brighter. Does not EQ the dry path." },
    } };

    juce::String prefixOf (int section)
    {
        const auto prefix = sectionPrefixes[(size_t) section];
        // Passing the length means the prefix need not end in a null character.
        return juce::String (prefix.data(), prefix.size());
    }

    void setLabel (juce::Label& label, const juce::String& text, float fontHeight, juce::Colour colour)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::FontOptions (fontHeight));
        label.setColour (juce::Label::textColourId, colour);
    }
}

//==============================================================================
SectionCard::SectionCard (ExciterProcessor& p, int sectionIndex)
    : processor (p), section (sectionIndex), accent (accents[(size_t) sectionIndex])
{
    const auto prefix = prefixOf (section);
    auto& parameters = processor.core.parameters;

    setLabel (title, section == bottom ? "BOTTOM" : "AIR", 25.0f, accent);
    setLabel (range, "Source range", 14.0f, textColour);
    setLabel (status, {}, 13.0f, textColour);
    setLabel (styleLabel, "Style", 14.0f, textColour);

    enableToggle.setTooltip ("Remove this section's added signal, keeping all its settings.");
    auditionToggle.setTooltip ("Hear this actual post-Amount residual only. Ignores Mix; Output applies. Global Bypass takes priority.");
    enableAttachment = std::make_unique<ButtonAttachment> (parameters, prefix + "enable", enableToggle);
    auditionAttachment = std::make_unique<ButtonAttachment> (parameters, prefix + "audition", auditionToggle);

    // The items are added before the attachment is made, because the attachment selects the item
    // for the parameter's current value as soon as it is constructed. Their order must match the
    // parameter's choices, since selection goes by position and not by text.
    styleBox.addItem (section == bottom ? "Warm" : "Silk", 1);
    styleBox.addItem (section == bottom ? "Punch" : "Edge", 2);
    styleBox.setTooltip (section == bottom ? "Warm: asymmetric rounding. Punch: symmetric saturation."
                                           : "Silk: gentle asymmetric sheen. Edge: firmer symmetric saturation.");
    styleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, prefix + "style", styleBox);

    for (size_t i = 0; i < (size_t) numControls; ++i)
    {
        const auto& text = controlTexts[i];
        auto& slider = sliders[i];
        // The two source boundaries get step buttons with the text box on the left; the other
        // three controls are horizontal sliders.
        const auto stepper = i == sourceLow || i == sourceHigh;

        setLabel (labels[i], text.label, 14.0f, textColour);
        slider.setSliderStyle (stepper ? juce::Slider::IncDecButtons : juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (stepper ? juce::Slider::TextBoxLeft : juce::Slider::TextBoxRight, false, stepper ? 90 : 84, stepper ? 30 : 28);
        slider.setTextValueSuffix (text.textSuffix);
        slider.setNumDecimalPlacesToDisplay (1);
        slider.setWantsKeyboardFocus (true);
        slider.setColour (juce::Slider::trackColourId, accent);
        slider.setColour (juce::Slider::thumbColourId, accent);
        slider.setTitle (text.label);
        slider.setTooltip (text.tooltip);
        // The attachment gives the slider its range and current value from the parameter, which is
        // why no range is set in this loop.
        sliderAttachments[i] = std::make_unique<SliderAttachment> (parameters, prefix + text.suffix, slider);
    }

    for (auto* c : std::initializer_list<juce::Component*> { &title, &enableToggle, &auditionToggle, &range, &styleLabel, &styleBox, &status })
        addAndMakeVisible (c);

    for (size_t i = 0; i < (size_t) numControls; ++i)
    {
        addAndMakeVisible (labels[i]);
        addAndMakeVisible (sliders[i]);
    }
}

// Attachments refer to the controls they listen to and must go first. Resetting them here
// guarantees that whatever order the members are declared in.
SectionCard::~SectionCard()
{
    styleAttachment.reset();
    auditionAttachment.reset();
    enableAttachment.reset();

    for (auto& attachment : sliderAttachments)
        attachment.reset();
}

void SectionCard::resized()
{
    const auto w = getWidth();
    // The left column takes 38 % of the width but at least 215 pixels. At w = 780, L is 296: the
    // left controls are 192 wide and end at 293, and the right sliders start at 374, are 390 wide
    // and end at 764, which is w - 16.
    const auto L = std::max (215, w * 38 / 100);

    title.setBounds (18, 12, 120, 34);
    enableToggle.setBounds (w - 280, 16, 92, 28);
    auditionToggle.setBounds (w - 185, 16, 175, 28);
    range.setBounds (18, 65, w - 36, 24);

    const int rows[] { 98, 140, 182 };
    labels[sourceLow].setBounds (18, rows[0], 86, 30);
    sliders[sourceLow].setBounds (101, rows[0], L - 104, 30);
    labels[sourceHigh].setBounds (18, rows[1], 86, 30);
    sliders[sourceHigh].setBounds (101, rows[1], L - 104, 30);
    styleLabel.setBounds (18, rows[2], 70, 30);
    styleBox.setBounds (101, rows[2], L - 104, 30);

    for (const auto control : { amountControl, driveControl, toneControl })
    {
        // The subtraction turns the control into a row number from 0 to 2, which relies on amount,
        // drive and tone being consecutive constants in that order.
        const auto y = rows[control - amountControl];
        labels[(size_t) control].setBounds (L + 18, y, 65, 30);
        sliders[(size_t) control].setBounds (L + 78, y, w - L - 94, 30);
    }

    status.setBounds (18, 224, w - 36, 34);
}

void SectionCard::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    // Inset by one pixel so that the outline is not cut off at the component's edge; the limits at
    // 0 keep the size from going negative while the card has no size yet.
    const juce::Rectangle<float> card (1.0f, 1.0f, (float) std::max (0, w - 2), (float) std::max (0, h - 2));

    g.setColour (cardColour);
    g.fillRoundedRectangle (card, 7.0f);
    g.setColour (accent.withAlpha (0.55f));
    g.drawRoundedRectangle (card, 7.0f, 1.0f);
    g.setColour (accent);
    g.fillRect (8, 1, w - 16, 4);
    g.setColour (cardSeparator);
    g.drawHorizontalLine (57, 18.0f, (float) (w - 18));
}

void SectionCard::updateStatus()
{
    // One snapshot serves the whole update, so the range and the status text describe the same
    // settings.
    const auto settings = processor.snapshotParameters().sections[(size_t) section];
    const auto rate = processor.bus().sampleRate.load();
    const auto [lowEffective, highEffective] = effectiveSourceRange (settings.low, settings.high, section == air, rate);
    // A difference of up to 0.1 does not count as moved, so rounding alone does not add the
    // "(effective)" mark: a request of 100 that comes back as 100.05 is shown without it.
    const auto moved = std::abs (lowEffective - settings.low) > 0.1f || std::abs (highEffective - settings.high) > 0.1f;

    range.setText ("Source: " + formatFrequency (lowEffective) + " - " + formatFrequency (highEffective) + (moved ? "  (effective)" : ""),
                   juce::dontSendNotification);

    const auto enabled = settings.enable >= 0.5f;
    const auto auditioned = settings.audition >= 0.5f;
    juce::String text;

    // The first matching reason wins: a disabled section that also has Amount at 0 reports
    // "section disabled". The comparisons with zero are exact, so a very small Amount or Drive is
    // not reported as silent.
    if (auditioned)
        text = ! enabled ? "AUDITION: silent - section disabled"
             : settings.amount == 0.0f ? "AUDITION: silent - Amount is 0%"
             : settings.drive == 0.0f ? "AUDITION: silent - Drive is 0 dB"
                                      : "AUDITION: added signal only - no automatic boost";
    else
        text = ! enabled ? "DISABLED - settings retained" : "Added signal only; source is not an output boundary";

    status.setText (text, juce::dontSendNotification);
    status.setColour (juce::Label::textColourId, auditioned ? accent : statusGrey);
}

//==============================================================================
ExciterEditor::ExciterEditor (ExciterProcessor& p)
    : juce::AudioProcessorEditor (p),
      docsButton (*this, "Velmora Glintforge"),
      processor (p),
      graph (p),
      bottomCard (p, bottom),
      airCard (p, air)
{
    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, windowBackground);
    lookAndFeel.setColour (juce::Label::textColourId, textColour);
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, panelColour);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, panelColour);
    // The default for the Mix and Output sliders; the section cards set their own track colour on
    // each slider, which takes precedence.
    lookAndFeel.setColour (juce::Slider::trackColourId, meterGreen);
    lookAndFeel.setColour (juce::ToggleButton::tickColourId, meterGreen);
    // Child components without a look of their own inherit this one, so the cards follow it too.
    setLookAndFeel (&lookAndFeel);

    setLabel (header, "VELMORA | GLINTFORGE", 22.0f, textColour);
    setLabel (presetLabel, "Preset", 14.0f, textColour);
    setLabel (mixLabel, "Mix", 14.0f, textColour);
    setLabel (outputLabel, "Output", 14.0f, textColour);
    setLabel (status, {}, 14.0f, textColour);

    // Item ids start at 1 because a combo box uses 0 for "nothing selected"; preset index i
    // therefore has id i + 1, here and in timerCallback().
    presetBox.addItemList (presetNames(), 1);
    presetBox.onChange = [this]
    {
        if (const auto id = presetBox.getSelectedId(); id > 0)
            processor.applyPreset (id - 1);
    };

    for (auto* slider : { &mixSlider, &outputSlider })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::TextBoxRight, false, 84, 28);
        slider->setNumDecimalPlacesToDisplay (1);
        slider->setWantsKeyboardFocus (true);
    }

    mixSlider.setTextValueSuffix (" %");
    outputSlider.setTextValueSuffix (" dB");
    mixSlider.setTooltip ("Scales the two additions; 0% retains aligned dry. Ignored during Audition Added.");
    outputSlider.setTooltip ("Explicit output trim. Global Bypass excludes this trim. There is no limiter.");
    bypassToggle.setTooltip ("Aligned original input. Overrides Output and Audition Added.");

    auto& parameters = processor.core.parameters;
    mixAttachment = std::make_unique<SliderAttachment> (parameters, "mix", mixSlider);
    outputAttachment = std::make_unique<SliderAttachment> (parameters, "output", outputSlider);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, "bypass", bypassToggle);

    for (auto* c : std::initializer_list<juce::Component*> { &header, &presetLabel, &presetBox, &mixLabel, &mixSlider, &outputLabel,
                                                             &outputSlider, &bypassToggle, &status, &graph, &bottomCard, &airCard })
        addAndMakeVisible (c);

    // Read before the limits apply: setting them resizes, and every resize stores its size.
    const auto width = processor.core.editorWidth.load(), height = processor.core.editorHeight.load();
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // A stored size outside the limits is brought to the nearest allowed one.
    setSize (std::clamp (width, minWidth, maxWidth), std::clamp (height, minHeight, maxHeight));

    // Frames from before this editor opened are not shown.
    processor.bus().frames.drain ([] (const auto&) {});
    // Set only after the old frames are drained, and cleared again by the destructor.
    processor.bus().editorOpen.store (true);
    startTimerHz (30);
    // Runs one tick at once, so that the texts and the preset selection need not wait about 33 ms
    // for the timer.
    timerCallback();
}

// The timer stops first so that no tick reaches a half-dismantled editor. The look is detached
// because it is a member, and components must not still point to it when it is destroyed.
ExciterEditor::~ExciterEditor()
{
    stopTimer();
    processor.bus().editorOpen.store (false);
    presetBox.onChange = nullptr;
    setLookAndFeel (nullptr);
}

float ExciterEditor::decibels (float x) noexcept
{
    // Written as a negated comparison so that NaN takes this branch together with zero and
    // negative levels; the logarithm then sees positive values only.
    if (! (x > 0.0f))
        return -100.0f;

    return std::max (-100.0f, 20.0f * std::log10 (x));
}

juce::String ExciterEditor::levelText (float level)
{
    return Frame::numberText (decibels (level), 1) + " dBFS";
}

// Below a width of 1300 the preset, Mix and Output controls move to a second row under the header.
// The graph then starts 25 pixels lower and is 25 shorter, so in both layouts it ends at H - 348,
// 14 pixels above the cards. At W = 1200, c is 18 and e is 293, so the Mix slider spans 327 to 522
// and the Output label starts at 533.
void ExciterEditor::resized()
{
    const auto W = getWidth(), H = getHeight();
    const auto compact = W < 1300;
    const auto c = compact ? 18 : W / 3 + 18;
    const auto d = compact ? 43 : 12;
    const auto e = compact ? c + 275 : c + 260;

    header.setFont (juce::FontOptions (compact ? 18.0f : 22.0f));
    header.setBounds (18, 8, compact ? 410 : W / 3, 32);
    presetLabel.setBounds (c, d, 45, 30);
    presetBox.setBounds (c + 47, d, compact ? 210 : 200, 30);
    mixLabel.setBounds (e, d, 35, 30);
    mixSlider.setBounds (e + 34, d, compact ? 195 : 210, 30);
    outputLabel.setBounds (c + 515, d, 56, 30);
    outputSlider.setBounds (compact ? c + 569 : c + 570, d, compact ? 190 : 210, 30);
    bypassToggle.setBounds (W - 148, compact ? 9 : 12, 100, 30);
    graph.setBounds (16, compact ? 91 : 66, W - 32, H - 414 - (compact ? 25 : 0));
    // Both cards share what is left after two 16-pixel margins and a 14-pixel gap: at W = 1500
    // each is 727 wide, and the air card runs from 757 to 1484.
    bottomCard.setBounds (16, H - 334, (W - 46) / 2, 268);
    airCard.setBounds ((W - 46) / 2 + 30, H - 334, (W - 46) / 2, 268);
    status.setBounds (20, H - 58, W / 2 - 20, 28);

    processor.core.editorWidth.store (W);
    processor.core.editorHeight.store (H);
}

void ExciterEditor::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    g.fillAll (windowBackground);
    g.setFont (juce::FontOptions (14.0f));

    // In shownPeaks, entries 0 and 1 hold the added levels of the bottom and air sections; entries
    // 2 and 3 hold the left and right levels drawn as bars below.
    g.setColour (accents[bottom]);
    g.drawText ("Bottom " + levelText (shownPeaks[0]), 24, H - 30, W / 5, 24, juce::Justification::centredLeft, false);
    g.setColour (accents[air]);
    g.drawText ("Air " + levelText (shownPeaks[1]), W / 4, H - 30, W / 5, 24, juce::Justification::centredLeft, false);

    const auto h = W / 2;

    for (int i = 0; i < 2; ++i)
    {
        const auto y = H + 23 * i;
        const auto level = shownPeaks[(size_t) (2 + i)];
        const auto barWidth = h - 175;

        g.setColour (dimText);
        g.drawText (i == 0 ? "L" : "R", h + 15, y - 53, 20, 18, juce::Justification::centred, false);
        g.setColour (panelColour);
        g.fillRect (h + 40, y - 50, barWidth, 12);
        g.setColour (level > 1.0f ? warningRed : meterGreen);
        // Maps -60 to 0 dBFS onto the bar's width. At W = 1400 the bar is 525 wide, and a level of
        // 0.1 (-20 dBFS) fills two thirds, 350 pixels. Above full scale the bar stays full and
        // only the colour and the number tell the difference.
        g.fillRect (h + 40, y - 50, (int) std::round ((float) barWidth * std::clamp ((decibels (level) + 60.0f) / 60.0f, 0.0f, 1.0f)), 12);
        g.setColour (textColour);
        g.drawText (levelText (level), 2 * h - 127, y - 53, 85, 18, juce::Justification::centredLeft, false);
    }

    if (showsOver())
    {
        g.setColour (warningRed);
        g.drawText ("OVER", W - 68, H - 64, 56, 18, juce::Justification::centred, false);
    }
}

void ExciterEditor::timerCallback()
{
    // During offline rendering the display stands still, and this editor takes neither frames nor
    // peaks from the bus.
    if (processor.isNonRealtime())
        return;

    graph.drainFrames();
    bottomCard.updateStatus();
    airCard.updateStatus();

    const auto preset = std::clamp (processor.preset().load(), 0, (int) presetTable.size() - 1);
    const auto modified = processor.isPresetModified();
    const auto names = presetNames();

    // Each tick rewrites every name, so the asterisk disappears from a preset as soon as it is no
    // longer the current one or no longer modified.
    for (int i = 0; i < names.size(); ++i)
        presetBox.changeItemText (i + 1, names[i] + (i == preset && modified ? " *" : ""));

    if (preset != lastShownPreset)
    {
        // Selected without notification: onChange would apply the preset again and overwrite the
        // parameters.
        presetBox.setSelectedId (preset + 1, juce::dontSendNotification);
        lastShownPreset = preset;
    }
    else if ((int) presetBox.getSelectedIdAsValue().getValue() == preset + 1)
    {
        // Selected again so that the shown text follows the item's new text (getSelectedId
        // reads 0 while the two differ).
        presetBox.setSelectedId (preset + 1, juce::dontSendNotification);
    }

    const auto settings = processor.snapshotParameters();

    // Bypass is tested before audition, matching the priority the tooltips describe, so with both
    // on the bypass text is shown.
    if (settings.bypass)
    {
        status.setText ("BYPASSED - original input", juce::dontSendNotification);
        status.setColour (juce::Label::textColourId, bypassAmber);
    }
    else if (settings.sections[bottom].audition >= 0.5f || settings.sections[air].audition >= 0.5f)
    {
        status.setText ("AUDITION ADDED - Mix ignored", juce::dontSendNotification);
        status.setColour (juce::Label::textColourId, accents[air]);
    }
    else
    {
        status.setText ("Added levels before Mix / Output", juce::dontSendNotification);
        status.setColour (juce::Label::textColourId, dimText);
    }

    auto& bus = processor.bus();

    for (size_t i = 0; i < shownPeaks.size(); ++i)
    {
        // Reading and clearing in one atomic step keeps a peak written in between from being lost,
        // and each tick sees only what arrived since the last.
        const auto taken = bus.peaks[i].exchange (0.0f);
        // A higher new peak shows at once; otherwise the old one is scaled by the decay factor.
        // Non-finite input counts as 0, because an infinite value would never decay away.
        shownPeaks[i] = std::max (shownPeaks[i] * peakDecayPerTick, std::isfinite (taken) ? taken : 0.0f);

        // Only the left and right levels raise the warning, and every new over restarts the hold
        // time. The test uses the raw value, so an infinite peak counts here although the meter
        // ignores it.
        if (i >= 2 && taken > 1.0f)
            overUntil = juce::Time::getMillisecondCounter() + overHoldMs;
    }

    // All that paint() draws from shownPeaks, and the OVER text at H - 64, lies in the bottom 66
    // pixels, so only that strip is redrawn. Anything live that is moved higher needs a larger
    // area here.
    repaint (0, getHeight() - 66, getWidth(), 66);
}

} // namespace Glintforge
