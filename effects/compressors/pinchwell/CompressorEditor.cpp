/*
 * Builds the compressor's editor window, ties its controls to the processor's parameters and
 * refreshes its meters and status texts from a timer. The constructor creates the controls first,
 * then their attachments, then restores the window size, because layout reaches for controls that
 * must already exist. Parameter changes travel through the attachments, while presets go through a
 * callback to the processor and come back to the box on a timer tick. Layout stores the four
 * section rectangles that painting later uses for frames, titles and captions, so the two share
 * their offsets.
 */
#include "CompressorEditor.h"

#include "frame/NumberText.h"
#include "frame/ui/CompressorPalette.h"
#include "frame/ui/Editor.h"

namespace Pinchwell
{

namespace Palette = UI::CompressorPalette;

namespace
{
    const juce::String sliderTooltipEnd { " - drag, use arrow keys or type a numeric value." };

    // The index goes into the table unchecked and must be a valid parameter index. The length is
    // passed along with the pointer, so the text needs no terminator.
    juce::String parameterId (int index)
    {
        const auto id = parameterTable[(size_t) index].id;
        return juce::String (id.data(), id.size());
    }

    void fillBox (juce::ComboBox& box, std::span<const std::string_view> items)
    {
        // Item ids start at 1 because JUCE reserves 0 for no selection.
        int id = 1;

        for (const auto& item : items)
            box.addItem (juce::String (item.data(), item.size()), id++);
    }
}

CompressorEditor::CompressorEditor (Processor& processorToUse)
    : juce::AudioProcessorEditor (processorToUse),
      docsButton (*this, "Velmora Pinchwell"),
      processor (processorToUse),
      historyView (processorToUse.feed()),
      transferView (processorToUse, CurveView::transfer),
      attackView (processorToUse, CurveView::attackShape),
      releaseView (processorToUse, CurveView::releaseShape)
{
    Palette::apply (lookAndFeel);
    // The component keeps only a reference to this member, so the destructor has to clear it
    // before the member goes away.
    setLookAndFeel (&lookAndFeel);

    // What waited while no editor was open is history of another time.
    processor.feed().history.drain ([] (const EditorFeed::HistoryRecord&) {});

    for (auto* view : std::initializer_list<juce::Component*> { &historyView, &transferView, &attackView, &releaseView })
        addAndMakeVisible (view);

    addSlider (thresholdIndex, "Threshold", " dB", Palette::coral);
    addSlider (ratioIndex, "Ratio", ":1", Palette::coral);
    addSlider (makeupIndex, "Makeup", " dB", Palette::coral);
    addSlider (attackIndex, "Attack", " ms", Palette::green);
    addSlider (attackShapeIndex, "Shape", " %", Palette::green);
    addSlider (releaseIndex, "Release", " ms", Palette::cyan);
    addSlider (releaseShapeIndex, "Shape", " %", Palette::cyan);
    addSlider (detectorHpfHzIndex, "HPF Hz", " Hz", Palette::coral);
    addSlider (amountIndex, "Amount", " %", Palette::amber);
    // The HPF frequency slider sits in the top row, where there is no room for a caption. The
    // caption text still serves as the slider's title.
    label (detectorHpfHzIndex).setVisible (false);

    // The boxes must be filled before their attachments are made: an attachment selects by item
    // position among the items present, so the order of the names also has to match the
    // parameter's choices.
    fillBox (detectorSourceBox, detectorSourceNames);
    fillBox (saturationStyleBox, saturationStyleNames);
    fillBox (saturationModeBox, saturationModeNames);

    presetBox.setTextWhenNothingSelected ("Custom");
    // The preset box has no attachment. A choice goes to the processor here, and timerCallback
    // later shows which preset is in effect.
    presetBox.onPreset = [this] (int index) { processor.applyCompressorPreset (index); };

    for (auto* box : std::initializer_list<juce::ComboBox*> { &detectorSourceBox, &saturationStyleBox, &saturationModeBox, &presetBox })
        addAndMakeVisible (box);

    for (auto* button : { &autoGainButton, &detectorHpfButton, &bypassButton })
        addAndMakeVisible (button);

    presetLabel.setText ("Preset", juce::dontSendNotification);
    inputLabel.setText ("Input", juce::dontSendNotification);

    for (auto* l : { &statusLabel, &saturationStatusLabel, &presetLabel, &inputLabel })
        addAndMakeVisible (l);

    detectorSourceBox.setTooltip ("Detector source only. Main audio always feeds the output. Sidechain silence never falls back to Main.");
    saturationStyleBox.setTooltip ("Analog-inspired characters: Tape, Tube and Transformer.");
    saturationModeBox.setTooltip ("Fixed uses Amount directly. Compression scales Amount by actual GR / 12 dB.");
    autoGainButton.setTooltip ("Slow compression-only RMS compensation, 0 to +18 dB. Manual Makeup remains independent.");
    detectorHpfButton.setTooltip ("Two-pole highpass in the detector only; audible bass remains intact.");
    bypassButton.setTooltip ("Latency-aligned dry Main, with a smooth transition.");

    auto& parameters = processor.core.parameters;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    detectorSourceAttachment = std::make_unique<ComboAttachment> (parameters, parameterId (detectorSourceIndex), detectorSourceBox);
    saturationStyleAttachment = std::make_unique<ComboAttachment> (parameters, parameterId (saturationStyleIndex), saturationStyleBox);
    saturationModeAttachment = std::make_unique<ComboAttachment> (parameters, parameterId (saturationModeIndex), saturationModeBox);
    autoGainAttachment = std::make_unique<ButtonAttachment> (parameters, parameterId (autoGainIndex), autoGainButton);
    detectorHpfAttachment = std::make_unique<ButtonAttachment> (parameters, parameterId (detectorHpfIndex), detectorHpfButton);
    bypassAttachment = std::make_unique<ButtonAttachment> (parameters, parameterId (bypassIndex), bypassButton);

    // Any change of size runs resized(), which places every slider, so this has to follow the
    // addSlider calls.
    UI::restoreStoredSize (*this, processor.core.editorWidth, processor.core.editorHeight, minWidth, minHeight, maxWidth, maxHeight);

    // One direct call fills the labels and enables the right controls before the first tick is
    // due.
    timerCallback();
    startTimerHz (timerHz);
}

CompressorEditor::~CompressorEditor()
{
    // No tick may arrive while the controls it updates are being taken down.
    stopTimer();
    setLookAndFeel (nullptr);
}

void CompressorEditor::addSlider (int index, const juce::String& caption, const juce::String& suffix, juce::Colour thumb)
{
    auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 78, 26);
    s->setTitle (caption);
    s->setWantsKeyboardFocus (true);
    s->setTextValueSuffix (suffix);
    s->setColour (juce::Slider::thumbColourId, thumb);
    s->setColour (juce::Slider::trackColourId, Palette::grid);

    const auto name = parameterTable[(size_t) index].name;
    // The tooltip uses the table's name instead of the caption, since a caption such as "Shape"
    // occurs twice. The name is cut at 64 characters before the usage hint is added.
    s->setTooltip (juce::String (name.data(), name.size()).substring (0, 64) + sliderTooltipEnd);

    auto l = std::make_unique<juce::Label> (juce::String(), caption);
    l->setFont (juce::FontOptions (14.0f));

    addAndMakeVisible (*s);
    addAndMakeVisible (*l);

    // The attachment refers to the slider itself, so it is made while s still owns it. Moving the
    // unique_ptr into the array afterwards leaves the slider at the same address.
    sliderAttachments[(size_t) index] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.core.parameters, parameterId (index), *s);
    sliders[(size_t) index] = std::move (s);
    labels[(size_t) index] = std::move (l);
}

CompressorEditor::SectionGeometry CompressorEditor::sectionGeometry (int width, int height)
{
    // A third of the height left after 112 pixels, held between 270 and 350: a height of 1000
    // gives 296, and 800 would give 229 and is raised to 270. The 50 pixels taken from the width
    // are five gaps of 10, so a width of 1250 makes four sections of 300. For a height of 1000 the
    // top is 694, which leaves 10 pixels below.
    const auto d = std::clamp ((height - 112) / 3, 270, 350);
    return { d, (width - 50) / 4, height - d - 10 };
}

// The label ends where the slider begins, at x + 86. In a section 300 wide the slider gets 202
// pixels and stops 12 short of the right edge.
void CompressorEditor::placeRow (int index, juce::Rectangle<int> section, int row)
{
    const auto x = section.getX(), y = section.getY(), w = section.getWidth();
    label (index).setBounds (x + 12, y + row, 74, 30);
    slider (index).setBounds (x + 86, y + row, w - 98, 30);
}

void CompressorEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    // The size is kept in the processor's core, which outlives this window, so the next editor can
    // open with it.
    processor.core.editorWidth.store (width);
    processor.core.editorHeight.store (height);

    bypassButton.setBounds (width - 153, 15, 100, 30);
    presetBox.setBounds (width - 463, 15, 295, 30);
    presetLabel.setBounds (width - 518, 15, 55, 30);
    inputLabel.setBounds (20, 62, 45, 30);
    detectorSourceBox.setBounds (70, 62, 155, 30);
    autoGainButton.setBounds (245, 62, 115, 30);
    detectorHpfButton.setBounds (375, 62, 125, 30);
    slider (detectorHpfHzIndex).setBounds (505, 62, 175, 30);
    statusLabel.setBounds (700, 57, width - 720, 43);

    const auto geometry = sectionGeometry (width, height);
    const auto d = geometry.height, w = geometry.width, y = geometry.top;

    for (int i = 0; i < 4; ++i)
        sectionBounds[(size_t) i] = { 10 + i * (w + 10), y, w, d };

    // The history ends at height - d - 20, which is 10 pixels above the sections whatever their
    // height.
    historyView.setBounds (10, 108, width - 20, height - d - 128);

    const auto curveArea = [] (juce::Rectangle<int> section, int skip)
    {
        // Insets the section by 9 pixels on each side and leaves out the rows above the curve.
        // With a section height of 296, a skip of 163 leaves 115 pixels and a skip of 125 leaves
        // 153. The lower bound of 0 prevents negative sizes in a very small window.
        return juce::Rectangle<int> (section.getX() + 9, section.getY() + 9 + skip, std::max (section.getWidth() - 18, 0),
                                     std::max (section.getHeight() - 18 - skip, 0));
    };

    const auto& compression = sectionBounds[0];
    placeRow (thresholdIndex, compression, 48);
    placeRow (ratioIndex, compression, 88);
    placeRow (makeupIndex, compression, 128);
    // The skip must clear the last row: the curve starts at 9 + 163 = 172, and the Makeup row ends
    // at 128 + 30 = 158. A further row would need a larger skip.
    transferView.setBounds (curveArea (compression, 163));

    const auto& attack = sectionBounds[1];
    placeRow (attackIndex, attack, 48);
    placeRow (attackShapeIndex, attack, 88);
    attackView.setBounds (curveArea (attack, 125));

    const auto& release = sectionBounds[2];
    placeRow (releaseIndex, release, 48);
    placeRow (releaseShapeIndex, release, 88);
    releaseView.setBounds (curveArea (release, 125));

    const auto& saturation = sectionBounds[3];
    const auto x3 = saturation.getX(), y3 = saturation.getY(), w3 = saturation.getWidth();
    saturationStyleBox.setBounds (x3 + 70, y3 + 52, w3 - 84, 30);
    saturationModeBox.setBounds (x3 + 70, y3 + 94, w3 - 84, 30);
    placeRow (amountIndex, saturation, 143);
    saturationStatusLabel.setBounds (x3 + 12, y3 + 192, w3 - 24, 64);
}

void CompressorEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto wide = width >= 1250;
    g.fillAll (Palette::background);

    g.setColour (Palette::text);
    g.setFont (juce::FontOptions (wide ? 25.0f : 19.0f));
    // The title may reach as far as width - 520, just short of the preset label at width - 518.
    g.drawText ("VELMORA | PINCHWELL", 20, 10, width - 540, 40, juce::Justification::centredLeft, true);

    static const char* const titles[] { "COMPRESSION", "ATTACK", "RELEASE", "SATURATION" };

    // Titles, accents and section rectangles go together by index, so a new section needs an entry
    // in each of them.
    for (size_t i = 0; i < sectionBounds.size(); ++i)
    {
        const auto bounds = sectionBounds[i].toFloat();
        const auto accent = Palette::accents[i];

        g.setColour (Palette::section);
        g.fillRoundedRectangle (bounds, 6.0f);
        g.setColour (accent);
        // The half-pixel inset puts the outline on pixel centres, along the inside of the filled
        // shape.
        g.drawRoundedRectangle ({ bounds.getX() + 0.5f, bounds.getY() + 0.5f, std::max (bounds.getWidth() - 1.0f, 0.0f),
                                  std::max (bounds.getHeight() - 1.0f, 0.0f) }, 6.0f, 1.2f);
        g.fillRoundedRectangle (bounds.withHeight (4.0f), 2.0f);

        g.setFont (juce::FontOptions (wide ? 22.0f : 18.0f));
        g.drawText (titles[i], juce::Rectangle<float> (bounds.getX() + 12.0f, bounds.getY() + 8.0f, std::max (bounds.getWidth() - 24.0f, 0.0f), 30.0f),
                    juce::Justification::centredLeft, true);
    }

    const auto x3 = sectionBounds[3].getX(), y = sectionBounds[3].getY();
    g.setColour (Palette::text);
    g.setFont (juce::FontOptions (14.0f));
    // These captions are painted, not labels, so their offsets of 52 and 94 have to follow the two
    // combo boxes in resized(). Each ends at x3 + 67, before the box at x3 + 70.
    g.drawText ("Style", x3 + 12, y + 52, 55, 26, juce::Justification::centredLeft, true);
    g.drawText ("Mode", x3 + 12, y + 94, 55, 26, juce::Justification::centredLeft, true);
}

juce::String CompressorEditor::statusText (bool bypassed, float gainReductionDb, bool sidechainChosen, float sidechainPeak)
{
    auto text = juce::String (bypassed ? "BYPASSED | " : "ACTIVE | ") + "GR " + Frame::numberText (gainReductionDb, 1) + " dB";

    // The limit of 0.00001 is -100 dB relative to full scale. Written as a negated comparison, the
    // test also reports no signal when the peak is NaN.
    if (sidechainChosen && ! (sidechainPeak >= 0.00001f))
        text << "\nNo sidechain signal";

    return text;
}

juce::String CompressorEditor::saturationText (float saturationPercent, float autoGainDb)
{
    // The plus sign is fixed text and does not come from the value.
    return "Effective: " + Frame::numberText (saturationPercent, 1) + " %\nAuto-Gain: +" + Frame::numberText (autoGainDb, 1) + " dB";
}

void CompressorEditor::timerCallback()
{
    // During an offline render the window keeps its last contents, and the history is not pulled.
    if (processor.isNonRealtime())
        return;

    historyView.pull();

    for (auto* view : { &transferView, &attackView, &releaseView })
        view->repaint();

    // One snapshot serves the whole tick, so the enabled states and the texts agree with each
    // other.
    const auto values = processor.core.snapshot();
    const auto mode = values[(size_t) saturationModeIndex];
    // Choices arrive as floats, so the limits lie halfway between whole values: 0 disables style
    // and amount, 1 enables them with the caption "Amount", and 2 changes the caption to "Max
    // (%)". Checking on every tick also catches changes made by host automation.
    saturationStyleBox.setEnabled (mode >= 0.5f);
    slider (amountIndex).setEnabled (mode >= 0.5f);
    label (amountIndex).setText (mode > 1.5f ? "Max (%)" : "Amount", juce::dontSendNotification);

    auto& feed = processor.feed();
    saturationStatusLabel.setText (saturationText (feed.saturationPercent.load(), feed.autoGainDb.load()), juce::dontSendNotification);

    const auto bypassed = values[(size_t) bypassIndex] > 0.5f;
    // A detector source of 2 or more counts as the sidechain, and only then can the missing-signal
    // line appear.
    statusLabel.setText (statusText (bypassed, feed.gainReductionDb.load(), values[(size_t) detectorSourceIndex] > 1.5f,
                                     feed.sidechainPeak.load()),
                         juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, bypassed ? Palette::amber : Palette::green);

    // Reading the preset back from the processor also shows changes that did not start in this
    // box.
    presetBox.showSelection (processor.preset().load(), processor.isPresetModified());
}

} // namespace Pinchwell
