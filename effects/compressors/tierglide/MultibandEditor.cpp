/*
 * Lays out the window's controls, ties them to the processor's parameters and refreshes the
 * readings from a timer. The constructor builds the children first, then gives the window its
 * stored size and runs one refresh by hand before the timer takes over. Each tick lets the
 * analysis view pull its data, updates the band cards, and turns the monitor's atomics and the raw
 * parameter values into the status and peak lines. Edits go the other way, through the attachments
 * and the preset callback.
 */
#include "MultibandEditor.h"

#include "frame/NumberText.h"
#include "frame/ui/CompressorPalette.h"
#include "frame/ui/Editor.h"

#include <cmath>

namespace Tierglide
{

namespace Palette = UI::CompressorPalette;

namespace
{
    juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }

    const char* const crossoverTooltip = "Requested crossover. Effective values preserve band order, half-octave spacing and the "
                                         "sample-rate limit. The graph shows effective positions; a star means a constrained or "
                                         "pending edit.";

    struct GlobalControl
    {
        const char* label;
        int textBoxWidth;
        const char* suffix;
        const char* tooltip;
    };

    // The order must follow the first five rows of parameterTable, because the constructor takes
    // the control and the parameter id by the same index. A row moved here alone would put its
    // label on another parameter.
    const std::array<GlobalControl, MultibandEditor::numGlobals> globalControls { {
        { "Low / Mid", 100, " Hz", crossoverTooltip },
        { "Mid / High Mid", 100, " Hz", crossoverTooltip },
        { "High Mid / High", 100, " Hz", crossoverTooltip },
        { "Mix", 85, " %", "Linear-amplitude aligned dry/wet blend. Solo temporarily auditions only the selected wet bands." },
        { "Output", 85, " dB", "Output trim after Mix/Solo. No limiter or hidden clipping." },
    } };

    // The floor keeps log10 finite for silence, which reads -240.0 dBFS. A peak of 0.5 reads -6.0
    // dBFS; exactly 1.0 reads 0.0 dBFS without the OVER mark, since the test is strict.
    juce::String levelText (float peak)
    {
        return Frame::numberText (20.0f * std::log10 (std::max (peak, 1.0e-12f)), 1) + " dBFS" + (peak > 1.0f ? "  OVER" : "");
    }

    bool anyBandSoloed (const Processor& processor)
    {
        for (int b = 0; b < numBands; ++b)
            if (processor.core.rawValue ((size_t) bandIndex (b, soloRow)) > 0.5f)
                return true;

        return false;
    }
}

MultibandEditor::MultibandEditor (Processor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      docsButton (*this, "Velmora Tierglide"),
      processor (processorToUse),
      analysisView (processorToUse)
{
    Palette::apply (lookAndFeel);

    for (int b = 0; b < numBands; ++b)
    {
        cards[(size_t) b] = std::make_unique<BandCard> (processor, b);
        container.addAndMakeVisible (*cards[(size_t) b]);
    }

    for (size_t i = 0; i < (size_t) numGlobals; ++i)
    {
        const auto& control = globalControls[i];
        auto& s = sliders[i];
        s.setSliderStyle (juce::Slider::LinearHorizontal);
        s.setTextBoxStyle (juce::Slider::TextBoxRight, false, control.textBoxWidth, 26);
        s.setWantsKeyboardFocus (true);
        s.setTitle (control.label);
        s.setTextValueSuffix (control.suffix);
        s.setTooltip (control.tooltip);
        s.setColour (juce::Slider::thumbColourId, Palette::green);
        s.setColour (juce::Slider::trackColourId, Palette::grid);
        sliderAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.core.parameters, text (parameterTable[i].id), s);

        labels[i].setText (control.label, juce::dontSendNotification);
        labels[i].setFont (juce::FontOptions (12.0f));
    }

    presetBox.setTextWhenNothingSelected ("Custom");
    presetBox.setTooltip ("Editable starting settings. An asterisk marks changes. Loading a preset clears solos and preserves global Bypass.");
    presetBox.onPreset = [this] (int index) { processor.applyMultibandPreset (index); };

    bypassButton.setTooltip ("Highest priority: aligned original Main, without Output trim. Smooth 15 ms transition.");
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.core.parameters, text (parameterTable[(size_t) bypassIndex].id), bypassButton);

    statusLabel.setFont (juce::FontOptions (12.0f));
    peakLabel.setFont (juce::FontOptions (13.0f));
    peakLabel.setJustificationType (juce::Justification::centred);

    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (analysisView);
    addAndMakeVisible (viewport);
    // The container is a member, so the viewport is told not to delete it.
    viewport.setViewedComponent (&container, false);
    viewport.setScrollBarsShown (false, true);

    for (size_t i = 0; i < (size_t) numGlobals; ++i)
    {
        addAndMakeVisible (sliders[i]);
        addAndMakeVisible (labels[i]);
    }

    for (auto* c : std::initializer_list<juce::Component*> { &presetBox, &bypassButton, &statusLabel, &peakLabel })
        addAndMakeVisible (c);

    // Comes after the cards are made, because a size change calls resized(), which dereferences
    // their pointers.
    UI::restoreStoredSize (*this, processor.core.editorWidth, processor.core.editorHeight, minWidth, minHeight, maxWidth, maxHeight);

    // Fills the labels now instead of one timer period later.
    timerCallback();
    startTimerHz (timerHz);
}

MultibandEditor::~MultibandEditor()
{
    // No tick may arrive while the members go, the look-and-feel must be let go before that member
    // is destroyed, and the attachments end while their sliders and button still exist.
    stopTimer();
    setLookAndFeel (nullptr);
    bypassAttachment.reset();

    for (auto& attachment : sliderAttachments)
        attachment.reset();
}

int MultibandEditor::cardWidth (int editorWidth) noexcept
{
    // 54 is the two 12-pixel side margins plus three 10-pixel gaps. A width of 1600 gives 386 per
    // card; 1000 would give 236 and is held at 340, so the strip becomes wider than the viewport
    // and scrolls.
    return std::clamp ((editorWidth - 54) / 4, 340, 600);
}

void MultibandEditor::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The size is kept in the processor, which outlives this window, so that the next editor can
    // open with it.
    processor.core.editorWidth.exchange (w);
    processor.core.editorHeight.exchange (h);

    presetBox.setBounds (w - 416, 13, 245, 30);
    bypassButton.setBounds (w - 155, 13, 100, 30);

    const auto c = cardWidth (w);
    viewport.setBounds (12, h - 384, w - 24, 346);
    // The strip is at least as wide as the viewport and 16 pixels lower, which leaves room for the
    // horizontal scroll bar.
    container.setSize (std::max (w - 24, 4 * c + 30), 330);

    for (int i = 0; i < numBands; ++i)
        cards[(size_t) i]->setBounds (i * (c + 10), 0, c, 330);

    // Needs the viewport placed first: the view runs from 104 down to 10 pixels above the strip,
    // 262 pixels at a height of 760.
    analysisView.setBounds (12, 104, w - 24, viewport.getY() - 114);

    // Three equal columns share what Mix and Output leave. Below 1350 the crossover labels are
    // hidden and the sliders take their space; at 1000, f is 163 and the third slider ends at 497,
    // short of the Mix label at 510.
    const auto f = (w - 510) / 3;
    const auto narrow = w < 1350;

    for (int i = 0; i < 3; ++i)
    {
        labels[(size_t) i].setVisible (! narrow);
        labels[(size_t) i].setBounds (i * f + 16, 57, 105, 30);
        sliders[(size_t) i].setBounds (narrow ? juce::Rectangle<int> (i * f + 16, 57, f - 8, 30)
                                              : juce::Rectangle<int> (i * f + 120, 57, f - 109, 30));
    }

    labels[3].setBounds (w - 490, 57, 36, 30);
    sliders[3].setBounds (w - 452, 57, 195, 30);
    labels[4].setBounds (w - 242, 57, 48, 30);
    sliders[4].setBounds (w - 196, 57, 180, 30);

    statusLabel.setBounds (20, 88, w - 40, 17);
    peakLabel.setBounds (20, h - 35, w - 40, 29);
}

void MultibandEditor::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    g.fillAll (Palette::background);
    g.setColour (Palette::text);
    g.setFont (juce::FontOptions (w < 1300 ? 19.0f : 25.0f));
    // The title's box ends at w - 425, just left of the preset box at w - 416.
    g.drawText ("VELMORA  |  TIERGLIDE", 20, 9, w - 445, 35, juce::Justification::centredLeft, true);
    g.setColour (Palette::grid);
    g.drawHorizontalLine (getHeight() - 38, 16.0f, (float) (w - 16));
}

juce::String MultibandEditor::statusText (bool bypassed, bool anySolo, int latency, double sampleRate, bool designerMissing)
{
    const auto timing = juce::String (latency) + " samples / " + Frame::numberText (latency * 1000.0 / sampleRate, 1) + " ms";

    if (designerMissing)
        return "PASS-THROUGH | Crossover designer could not start: input delayed, unprocessed | " + timing;

    // Bypass wins over solo in the leading word, but the note about Mix is added whenever a band
    // is soloed, so both can appear together.
    auto status = juce::String (bypassed ? "BYPASSED | " : anySolo ? "AUDITION | " : "ACTIVE | ") + "Linear phase | " + timing;

    if (anySolo)
        status << " | Stored Mix resumes when Solo ends";

    return status;
}

juce::String MultibandEditor::peakText (float inputPeak, float outputPeak)
{
    return "IN  " + levelText (inputPeak) + "          |          Sample peaks  -  No limiter          |          OUT  " + levelText (outputPeak);
}

void MultibandEditor::timerCallback()
{
    // During an offline render the displays stay as they were.
    if (processor.isNonRealtime())
        return;

    // Runs ahead of the peak hold below, which reads the view's maxima.
    analysisView.pull();

    for (auto& card : cards)
        card->update();

    const auto anySolo = anyBandSoloed (processor);
    const auto bypassed = processor.core.rawValue ((size_t) bypassIndex) > 0.5f;
    auto& monitor = processor.monitor();
    const auto designerMissing = monitor.designerMissing.load();

    statusLabel.setText (statusText (bypassed, anySolo, monitor.latency.load(), monitor.sampleRate.load(), designerMissing),
                         juce::dontSendNotification);
    // A missing designer outranks solo and bypass in the colour, as it does in the text.
    statusLabel.setColour (juce::Label::textColourId, designerMissing ? Palette::coral : anySolo || bypassed ? Palette::amber : Palette::dim);

    // The hold jumps up at once and falls by 6 % a tick, about 16 dB a second. An output peak of
    // 2.0 keeps its OVER mark for about 0.4 s after it has passed.
    inputPeakHold = std::max (inputPeakHold * 0.94f, analysisView.maxInputPeak);
    outputPeakHold = std::max (outputPeakHold * 0.94f, analysisView.maxOutputPeak);
    peakLabel.setText (peakText (inputPeakHold, outputPeakHold), juce::dontSendNotification);
    // The output alone changes the line's colour; an input above 1.0 gets just the OVER text.
    peakLabel.setColour (juce::Label::textColourId, outputPeakHold > 1.0f ? bandColours[0] : Palette::text);

    presetBox.showSelection (processor.preset().load(), processor.isPresetModified());
}

} // namespace Tierglide
