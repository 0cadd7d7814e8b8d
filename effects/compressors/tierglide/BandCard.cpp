/*
 * Builds and refreshes the controls of one band and ties them to the processor's parameters. The
 * constructor makes sliders and labels from a table indexed by row, attaches the controls to their
 * parameters and ends with update(). From then on user edits reach the parameters through the
 * attachments, while update() brings the mode, the monitor's crossovers and gain, and the bypass
 * state back into the view. update() calls resized() when the Window row has to appear or vanish,
 * and asks for the repaint in which paint() draws the meter.
 */
#include "BandCard.h"

#include "frame/NumberText.h"

namespace Tierglide
{

namespace Palette = UI::CompressorPalette;

namespace
{
    // A string_view need not end in a null, so the length is passed along with the pointer. JUCE
    // takes these bytes as ASCII, so the texts given here must stay plain ASCII.
    juce::String text (std::string_view s) { return juce::String (s.data(), s.size()); }

    const juce::String valueTooltipEnd { ". Drag, use arrow keys or type a value." };

    struct RowText
    {
        const char* label;
        const char* suffix;
        const char* tooltip;  // null: the parameter's name + valueTooltipEnd
    };

    const char* const timingTooltip = "90% of a constant requested correction step at this time, after detector response. "
                                      "Attack builds either sign; Release returns toward zero.";

    // The index is the row number within the band's parameters, so the entries must keep that
    // order. Mode, Bypass and Solo have no slider and only hold their places; the constructor's
    // loop reads Threshold to Makeup.
    const std::array<RowText, rowsPerBand> rowTexts { {
        { "Mode", "", nullptr },
        { "Threshold", " dB", "Compress/Expand use linked peak detection with 4 ms decay. Stabilize uses 100 ms RMS (0 dBFS = unit RMS); its target stays fixed." },
        { "Ratio", ":1", nullptr },
        { "Attack", " ms", timingTooltip },
        { "Release", " ms", timingTooltip },
        { "Range", " dB", nullptr },
        { "Window +/-", " dB", nullptr },
        { "Makeup", " dB", nullptr },
        { "Bypass", "", nullptr },
        { "Solo", "", nullptr },
    } };
}

juce::String formatFrequency (float hz)
{
    if (hz >= 1000.0f)
    {
        const auto k = hz / 1000.0f;
        return Frame::numberText (k, hz < 10000.0f ? 2 : 1) + " kHz";
    }

    // %g keeps six significant digits and drops trailing zeros, so 120 prints without decimals and
    // 123.45 keeps both.
    return juce::String::formatted ("%g", (double) hz) + " Hz";
}

// Keeps a reference, so the processor must outlive the card. The band must be 0 to 3, as it
// indexes the captions, colours and parameter table unchecked.
BandCard::BandCard (Processor& processorToUse, int bandToUse)
    : processor (processorToUse), band (bandToUse)
{
    const auto caption = text (bandCaptions[(size_t) band]);
    const auto colour = bandColours[(size_t) band];
    auto& parameters = processor.core.parameters;
    const auto id = [this] (int row) { return text (parameterTable[(size_t) bandIndex (band, row)].id); };

    // Item ids run from 1 because JUCE's ComboBox uses 0 for "nothing selected".
    for (const auto& name : modeNames)
        modeBox.addItem (text (name), modeBox.getNumItems() + 1);

    modeBox.setTitle (caption + " Mode");
    modeBox.setTooltip ("Compress: downward above threshold. Expand: upward above threshold. Stabilize: slow bidirectional "
                        "correction around a fixed band RMS target.");
    bypassButton.setTooltip ("Clean split band at unity. Disables dynamics and Makeup; does not mute.");
    soloButton.setTooltip ("Audition selected wet band(s), ignoring the dry portion of Mix. No audition boost.");

    for (auto* c : std::initializer_list<juce::Component*> { &modeBox, &bypassButton, &soloButton, &rangeLabel, &gainLabel })
        addAndMakeVisible (c);

    gainLabel.setJustificationType (juce::Justification::centredRight);
    gainLabel.setColour (juce::Label::textColourId, colour);
    rangeLabel.setFont (juce::FontOptions (12.0f));

    for (int row = thresholdRow; row <= makeupRow; ++row)
    {
        const auto& texts = rowTexts[(size_t) row];
        auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 91, 24);
        s->setWantsKeyboardFocus (true);
        s->setColour (juce::Slider::thumbColourId, colour);
        s->setColour (juce::Slider::trackColourId, Palette::grid);
        s->setTitle (caption + " " + texts.label);
        s->setTextValueSuffix (texts.suffix);
        s->setTooltip (texts.tooltip != nullptr ? juce::String (texts.tooltip)
                                                : text (parameterTable[(size_t) bandIndex (band, row)].name) + valueTooltipEnd);

        auto l = std::make_unique<juce::Label> (juce::String(), texts.label);
        l->setFont (juce::FontOptions (13.0f));

        addAndMakeVisible (*s);
        addAndMakeVisible (*l);
        // Attached while s still owns the slider. Moving the unique_ptr into the array leaves the
        // slider at the same address, so the attachment's reference stays valid.
        sliderAttachments[(size_t) row] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, id (row), *s);
        sliders[(size_t) row] = std::move (s);
        rowLabels[(size_t) row] = std::move (l);
    }

    // The attachment selects the current mode as soon as it is made, so modeBox must have its
    // items by now.
    modeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, id (modeRow), modeBox);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, id (bypassRow), bypassButton);
    soloAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, id (soloRow), soloButton);

    // Must come after the loop, since it dereferences the Window slider and label. It also hides
    // the Window row straight away unless the band starts in Stabilize.
    update();
}

BandCard::~BandCard()
{
    // The attachments go before the controls they listen to.
    sliderAttachments = {};
    modeAttachment.reset();
    bypassAttachment.reset();
    soloAttachment.reset();
}

float BandCard::value (int row) const
{
    return processor.core.rawValue ((size_t) bandIndex (band, row));
}

juce::String BandCard::gainText (float gainDb, float makeupDb)
{
    return "Auto " + Frame::signedNumberText (gainDb, 1) + " dB    |    Makeup " + Frame::signedNumberText (makeupDb, 1) + " dB";
}

// Crossover i is the upper edge of band i and the lower edge of band i + 1, so the outer bands use
// one entry and the inner ones two. The top band ends at half the sample rate: 96000 gives 48 kHz.
juce::String BandCard::rangeText (int bandNumber, const std::array<float, 3>& crossovers, double sampleRate)
{
    const auto lower = bandNumber == 0 ? juce::String ("DC") : formatFrequency (crossovers[(size_t) bandNumber - 1]);
    const auto upper = bandNumber < 3 ? formatFrequency (crossovers[(size_t) bandNumber]) : formatFrequency ((float) (sampleRate * 0.5));
    return lower + " - " + upper;
}

void BandCard::update()
{
    const auto stabilize = isStabilize();

    // The Window slider's visibility doubles as the record of the mode last laid out. resized()
    // sets it, so a new layout runs only on entering or leaving Stabilize, not on every tick.
    if (slider (windowRow).isVisible() != stabilize)
        resized();

    rowLabel (thresholdRow).setText (stabilize ? "Target" : "Threshold", juce::dontSendNotification);

    auto& monitor = processor.monitor();
    const std::array<float, 3> crossovers { monitor.crossoverHz[0].load(), monitor.crossoverHz[1].load(), monitor.crossoverHz[2].load() };
    rangeLabel.setText (rangeText (band, crossovers, monitor.sampleRate.load()), juce::dontSendNotification);
    gainLabel.setText (gainText (monitor.bandGainDb[(size_t) band].load(), value (makeupRow)), juce::dontSendNotification);

    // Only the mode box and the sliders are disabled. Bypass has to stay clickable or the band
    // could not be switched back on, and Solo stays usable too.
    const auto enabled = value (bypassRow) <= 0.5f;
    modeBox.setEnabled (enabled);

    // The array has a place for every row, and those without a slider are null.
    for (auto& s : sliders)
        if (s != nullptr)
            s->setEnabled (enabled);

    repaint();
}

void BandCard::resized()
{
    const auto w = getWidth(), h = getHeight();
    rangeLabel.setBounds (12, 32, w - 24, 22);
    bypassButton.setBounds (w - 152, 6, 92, 24);
    soloButton.setBounds (w - 65, 6, 64, 24);
    modeBox.setBounds (91, 60, w - 105, 27);
    gainLabel.setBounds (12, h - 29, w - 24, 23);

    const auto stabilize = isStabilize();
    int y = 93;

    // A hidden Window row does not advance y, so Makeup closes the gap: its top is 93 + 6 * 26 =
    // 249 in Stabilize and 93 + 5 * 26 = 223 otherwise.
    for (int row = thresholdRow; row <= makeupRow; ++row)
    {
        const auto visible = row != windowRow || stabilize;
        slider (row).setVisible (visible);
        rowLabel (row).setVisible (visible);

        if (! visible)
            continue;

        rowLabel (row).setBounds (12, y, 80, 25);
        slider (row).setBounds (90, y, w - 105, 25);
        y += 26;
    }
}

void BandCard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The half-pixel inset keeps the outline from being cut off at the card's edges, and max stops
    // the size going negative while the card is still empty.
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f));
    const auto bypassed = value (bypassRow) > 0.5f;
    const auto colour = bandColours[(size_t) band];

    g.setColour (Palette::panel.interpolatedWith (colour, bypassed ? 0.015f : 0.045f));
    g.fillRoundedRectangle (r, 6.0f);

    g.setColour (colour.withAlpha (bypassed ? 0.35f : 0.8f));
    g.drawRoundedRectangle (r, 6.0f, 1.2f);
    g.fillRoundedRectangle (r.withHeight (4.0f), 2.0f);

    g.setColour (colour);
    g.setFont (juce::FontOptions (17.0f));
    g.drawText (text (bandCaptions[(size_t) band]), juce::Rectangle<float> (12.0f, 7.0f, w - 160.0f, 25.0f), juce::Justification::centredLeft, true);

    g.setColour (Palette::text);
    g.setFont (juce::FontOptions (13.0f));
    g.drawText ("Mode", juce::Rectangle<float> (12.0f, 60.0f, 78.0f, 27.0f), juce::Justification::centredLeft, true);

    // The gain meter: +-12 dB fill half the bar each way from the centre.
    g.setColour (Palette::grid);
    g.fillRoundedRectangle ({ 12.0f, h - 48.0f, w - 24.0f, 10.0f }, 3.0f);

    const auto gain = processor.monitor().bandGainDb[(size_t) band].load();
    const auto centre = (w - 24.0f) * 0.5f + 12.0f;
    // Signed length from the centre. With w = 224 the bar is 200 wide and centred at 112; a gain
    // of -6 dB gives a span of -50, drawn from 62 to 112. The span is not clamped, so it fits the
    // bar only for gains within 12 dB.
    const auto span = (w - 24.0f) * gain / 24.0f;
    g.setColour (colour);
    g.fillRect (juce::Rectangle<float> (std::min (centre, centre + span), h - 48.0f, std::abs (span), 10.0f));
    g.setColour (Palette::text);
    g.drawLine (centre, h - 49.0f, centre, h - 37.0f);
}

} // namespace Tierglide
