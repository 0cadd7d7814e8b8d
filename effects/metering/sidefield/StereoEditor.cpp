/*
 * Feeds the editor's displays from the analysis bus and turns mouse and key input into changes of
 * the low-mono frequency. On each timer tick the queued samples go to the spectrum analyser and
 * the vectorscope, then the marker, the peaks and the correlation line are refreshed and a repaint
 * is requested. Input handlers write the parameter, not the marker; the line moves when the next
 * tick reads the parameter back. The rectangles computed in resized() also decide where a mouse
 * press starts a drag, so drawing and hit testing share one geometry.
 */
#include "StereoEditor.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Decibels.h"
#include "frame/ui/Card.h"
#include "frame/ui/Header.h"

#include <cmath>

namespace Sidefield
{

namespace
{
    const juce::Colour grey { 0xff808080 };
    const juce::Colour white { 0xffffffff };
    const juce::Colour orange { 0xffffa500 };

    constexpr float antiPhaseBelow = -0.2f;

    /** The spectrum's curves, in push order: input L and R, output L and R, side. */
    UI::SpectrumAnalyser::Options spectrumOptions()
    {
        UI::SpectrumAnalyser::Options options;
        options.order = 11;
        // The counts add up to the five values timerCallback() pushes per sample; change both
        // together, or channels land in the wrong curve.
        options.curveChannels = { 2, 2, 1 };
        options.window = UI::SpectrumAnalyser::Window::periodicHann;
        options.retain = 0.7f;
        return options;
    }

    UI::PlotText scopeText (const juce::String& text, UI::PlotText::Edge edge, int offset, int height, juce::Colour colour)
    {
        UI::PlotText t;
        t.text = text;
        t.edge = edge;
        t.offset = offset;
        t.height = height;
        t.fontHeight = 17.0f;
        t.justification = juce::Justification::centred;
        t.colour = colour;
        // The box starts 30 pixels left of the plot and is 60 wider, which cancels the side insets
        // from resized() and spans the full width of scopeBounds.
        t.left = -30;
        t.widthChange = 60;
        return t;
    }
}

//==============================================================================
LowMonoSpectrum::LowMonoSpectrum()
    : UI::SpectrumView (spectrumOptions())
{
    setFrequencyAxis ({ StereoEditor::axisLowHz, StereoEditor::axisHighHz });
    setValueAxis ({ -90.0f, 6.0f });
    setPanel ({ 30, 18, 30, 18 });

    UI::PlotText title;
    title.text = "Input energy / Output energy / Side energy   (dBFS per bin)";
    title.offset = -30;
    title.height = 24;
    title.fontHeight = 15.0f;
    setTexts ({ title });

    UI::GridLabels levelLabels;
    levelLabels.values = { -90.0, -60.0, -30.0, 0.0 };
    levelLabels.box = { -25, -8, 26, 18 };
    levelLabels.fontHeight = 15.0f;
    levelLabels.justification = juce::Justification::centredLeft;
    setValueGrid (levelLabels);

    UI::GridLabels frequencyLabels;
    frequencyLabels.values = { 30.0, 100.0, 500.0, 2000.0, 10000.0 };
    frequencyLabels.box = { -20, 4, 40, 22 };
    frequencyLabels.fontHeight = 15.0f;
    frequencyLabels.justification = juce::Justification::centred;
    // Transparent lines leave the frequency labels without vertical grid lines that could be
    // confused with the low-mono marker.
    frequencyLabels.lineColour = juce::Colours::transparentBlack;
    setFrequencyGrid (frequencyLabels);

    // Curve indices follow the groups in spectrumOptions(): 0 is the input, 1 the output, 2 the
    // side signal.
    setCurve (0, { grey, 1.6f });
    setCurve (1, { white, 1.6f });
    setCurve (2, { UI::paletteAccent, 1.6f });
    setShadeAboveNyquist (true);
}

void LowMonoSpectrum::setMarker (double hz)
{
    // A NaN or infinite frequency keeps the previous marker, and an unchanged one costs no
    // repaint, which matters because the timer calls this on each tick.
    if (std::isfinite (hz) && hz != markerHz)
    {
        markerHz = hz;
        repaint();
    }
}

void LowMonoSpectrum::paintOverlay (juce::Graphics& g, juce::Rectangle<float> plot)
{
    // Uses the same logarithmic axis as the curves: 120 Hz lies at ln(120/30) / ln(20000/30),
    // about 21% of the plot's width.
    const auto x = frequencyAxis().xOf (markerHz, plot);
    g.setColour (UI::paletteAccent);
    g.drawLine (x, plot.getY(), x, plot.getBottom());
}

//==============================================================================
StereoEditor::StereoEditor (Processor& p)
    : UI::Editor (UI::EditorContext::of (p), "Sidefield", minWidth, minHeight),
      widthControl (p.core.parameters, "width", "Width", " %"),
      monoBelowControl (p.core.parameters, "monoBelow", "Mono Below", " Hz"),
      balanceControl (p.core.parameters, "balance", "Balance (L / R)", {}),
      outputControl (p.core.parameters, "outputDb", "Output", " dB"),
      lowMonoSwitch (p.core.parameters, "lowMono", "Low Mono"),
      bypassSwitch (p.core.parameters, "bypass", "Bypass"),
      monitorSelector (p.core.parameters, "monitor", "Monitor"),
      presetMenu (UI::PresetBox::Kind::momentary, UI::presetNames (presetTable), "Presets"),
      processor (p),
      monoBelow (p.core.parameter (monoBelowIndex))
{
    scope.setScale (0.42f, UI::paletteAccent.withAlpha (0.55f));
    scope.setPanel ({ 60, 30, 60, 30 });
    // The order matters: showCorrelation() replaces entry 1 and carries entry 0 over. "No signal"
    // matches the default Correlation, so text and dots agree before the first tick.
    scope.setTexts ({ scopeText ("Output vectorscope", UI::PlotText::Edge::top, -60, 32, UI::paletteText),
                      scopeText ("No signal", UI::PlotText::Edge::bottom, 10, 50, UI::paletteText) });
    scope.setDotsVisible (false);

    addAndMakeVisible (scope);
    addAndMakeVisible (spectrum);

    for (auto* control : std::initializer_list<juce::Component*> { &widthControl, &monoBelowControl, &balanceControl, &outputControl,
                                                                  &lowMonoSwitch, &bypassSwitch, &monitorSelector, &presetMenu })
        addAndMakeVisible (control);

    presetMenu.setTextWhenNothingSelected ("Presets");
    presetMenu.setTooltip ("Load sound settings; bypass is preserved");
    presetMenu.onPreset = [this] (int index) { processor.core.applyPreset (index); };

    setWantsKeyboardFocus (true);
    // Lays out the children now that they all exist; a resize during the base constructor could
    // not have reached this override.
    resized();
}

StereoEditor::~StereoEditor()
{
    // The callback captures this, so it is dropped before the members are destroyed.
    presetMenu.onPreset = nullptr;
}

//==============================================================================
void StereoEditor::resized()
{
    storeSize();

    const auto body = bodyArea();
    const auto x = body.getX();
    const auto innerWidth = body.getWidth();
    const auto displayTop = body.getY();
    // The controls get up to 240 pixels and take the whole body when it is shorter, so
    // displayHeight cannot go negative.
    const auto strip = std::min (body.getHeight(), 240);
    const auto displayHeight = body.getHeight() - strip;
    const auto third = innerWidth / 3;
    // Takes the remainder of the integer division, so no pixel is lost: a width of 1000 gives 333
    // and 667.
    const auto rest = innerWidth - third;

    scopeBounds = { x + 8, displayTop + 8, std::max (0, third - 16), std::max (0, displayHeight - 16) };
    spectrumBounds = { x + third + 30, displayTop + 40, std::max (0, rest - 60), std::max (0, displayHeight - 80) };
    controlsBounds = { x, displayTop + displayHeight, innerWidth, strip };

    // The 60 pixels left below the plot hold the correlation line exactly: an offset of 10 plus a
    // height of 50.
    scope.setPlotBounds ({ scopeBounds.getX() + 30, scopeBounds.getY() + 60,
                           std::max (0, scopeBounds.getWidth() - 60), std::max (0, scopeBounds.getHeight() - 120) });
    spectrum.setPlotBounds (spectrumBounds);

    auto area = controlsBounds;
    const auto shrink = [] (juce::Rectangle<int> column)
    {
        return juce::Rectangle<int> (column.getX() + 12, column.getY() + 12,
                                     std::max (0, column.getWidth() - 24), std::max (0, column.getHeight() - 24));
    };

    // Each removeFromLeft() shortens area, so the columns must be cut in this order; the right one
    // receives what remains, including an odd pixel.
    UI::RowStack leftColumn (shrink (area.removeFromLeft (third)));
    UI::RowStack middleColumn (shrink (area.removeFromLeft (rest / 2)));
    UI::RowStack rightColumn (shrink (area));

    leftColumn.place (widthControl, 70);
    leftColumn.place (lowMonoSwitch, 36);
    leftColumn.place (monoBelowControl, 70);

    middleColumn.place (balanceControl, 70);
    middleColumn.place (outputControl, 70);

    rightColumn.place (monitorSelector, 70);
    auto presetRow = rightColumn.take (36);
    presetRow.removeFromTop (std::min (2, presetRow.getHeight()));
    presetRow.removeFromBottom (std::min (2, presetRow.getHeight()));
    presetMenu.setBounds (presetRow);
    rightColumn.place (bypassSwitch, 36);
}

//==============================================================================
void StereoEditor::timerCallback()
{
    if (isRenderingOffline())
        return;

    auto& bus = processor.core.analysisBus;
    auto& analyser = spectrum.analyser();

    const auto drained = bus.scope.drain ([this, &analyser] (const Frame::AnalysisBus::ScopeRecord& r)
    {
        // Records arrive with the output first, but the analyser expects the input first, so the
        // pairs swap places here. The side value is half the difference: identical channels give
        // 0, and 1 against -1 gives 1.
        const auto [outL, outR, inL, inR] = r;
        analyser.push ({ inL, inR, outL, outR, (outL - outR) * 0.5f });
        scope.push (outL, outR);
    });

    spectrum.setSampleRate (bus.sampleRate.load());

    // Without new samples no analysis is run.
    if (drained > 0)
        analyser.analyse (0.0);

    // Reading the parameter itself makes the line follow automation, presets and the number
    // control as well as drags.
    if (monoBelow != nullptr)
        spectrum.setMarker (monoBelow->convertFrom0to1 (monoBelow->getValue()));

    // Must precede readCorrelation(), which tests these peaks.
    shownPeaks.takeFrom (bus);
    showCorrelation (readCorrelation());
    repaint();
}

StereoEditor::Correlation StereoEditor::readCorrelation() const noexcept
{
    const auto& values = processor.core.analysisBus.values;
    const auto hasSignal = values[StereoEngine::signalValue].load() > 0.5f; // before the value it vouches for
    const auto value = values[StereoEngine::correlationValue].load();

    // The bus values stay as last written when the host stops sending blocks, so the signal flag
    // alone could remain set. The output peaks, channels 2 and 3, reveal that case once they reach
    // the floor.
    if (! hasSignal || shownPeaks.largest (2, 2) <= Frame::meterFloorGain)
        return {};

    return { true, value };
}

StereoEditor::CorrelationLine StereoEditor::correlationLine (Correlation c)
{
    if (! c.hasSignal)
        return { "No signal", false };

    // The comparison is strict: -0.2 itself does not warn, while -0.25 adds the anti-phase text
    // and the orange colour.
    const auto antiPhase = c.value < antiPhaseBelow;
    return { "Correlation " + Frame::numberText (c.value, 2) + (antiPhase ? "  Anti-phase" : ""), antiPhase };
}

void StereoEditor::showCorrelation (Correlation c)
{
    correlation = c;
    scope.setDotsVisible (c.hasSignal);

    const auto line = correlationLine (c);
    const auto colour = line.warning ? orange : UI::paletteText;
    const auto& shown = scope.getTexts()[1];

    // Texts are rebuilt only when wording or colour changed. The reference points into the scope's
    // own list, so do not read it after setTexts().
    if (shown.text != line.text || shown.colour != colour)
        scope.setTexts ({ scope.getTexts()[0], scopeText (line.text, UI::PlotText::Edge::bottom, 10, 50, colour) });
}

juce::String StereoEditor::statusText() const
{
    const auto s = processor.core.snapshot();
    juce::String mode = "Stereo";

    // Bypass takes precedence, so a monitor choice is not mentioned while bypassed.
    if (s[bypassIndex] > 0.5f)
        mode = "BYPASSED";
    else if ((int) s[monitorIndex] != monitorStereo)
        mode = "MONITOR: " + monitorSelector.box.getText();

    const auto in = shownPeaks.largest (0, 2);
    const auto out = shownPeaks.largest (2, 2);

    return mode + "    In " + Frame::peakText (in) + " / Out " + Frame::peakText (out) + " dBFS" + (UI::isOver (out) ? "  OVER" : "");
}

void StereoEditor::paint (juce::Graphics& g)
{
    g.fillAll (UI::paletteBackground);
    UI::paintHeader (g, "Sidefield", getWidth());

    g.setColour (UI::paletteText);
    g.setFont (juce::FontOptions (15.0f));
    g.drawText (statusText(), 24, getHeight() - 38, std::max (0, getWidth() - 48), 24, juce::Justification::centred, false);
}

//==============================================================================
float StereoEditor::monoBelowAt (float x, juce::Rectangle<int> s) noexcept
{
    // Avoids dividing by a zero width when the window leaves the spectrum no room.
    if (s.getWidth() <= 0)
        return minMonoBelowHz;

    const auto proportion = (x - (float) s.getX()) / (float) s.getWidth();
    const auto hz = axisLowHz * std::pow (axisHighHz / axisLowHz, (double) proportion);
    // Equal distances are equal ratios: a quarter of the way across gives about 152 Hz, while
    // halfway gives about 775 Hz and is limited to 500. A drag may leave the rectangle, so the
    // proportion can fall outside 0 to 1; a result that is not finite becomes 30 Hz.
    return (float) juce::jlimit ((double) minMonoBelowHz, (double) maxMonoBelowHz, std::isfinite (hz) ? hz : axisLowHz);
}

void StereoEditor::setMonoBelowFromX (float x)
{
    drag.set (monoBelowAt (x, spectrumBounds));
}

bool StereoEditor::keyPressed (const juce::KeyPress& key)
{
    const auto left = key.isKeyCode (juce::KeyPress::leftKey);

    if (! left && ! key.isKeyCode (juce::KeyPress::rightKey))
        return false;

    if (monoBelow != nullptr)
    {
        // The step is a factor applied in Hz, so it covers the same distance anywhere on the
        // logarithmic axis: 120 Hz goes up to about 121.7 Hz.
        const auto current = (double) monoBelow->convertFrom0to1 (monoBelow->getValue());
        Frame::setParameterFromUi (monoBelow, (float) (current * (left ? arrowStepDown : arrowStepUp)));
    }

    // Both arrow keys count as handled, even without a parameter to change.
    return true;
}

void StereoEditor::mouseDown (const juce::MouseEvent& e)
{
    // A second press during a drag is ignored, and a press outside the spectrum starts none.
    if (drag.isActive() || monoBelow == nullptr || ! spectrumBounds.contains (e.getPosition()))
        return;

    // The drag must begin before the first value is set; the press alone already moves the
    // frequency to the pointer.
    drag.begin (monoBelow);
    setMonoBelowFromX (e.position.x);
}

void StereoEditor::mouseDrag (const juce::MouseEvent& e)
{
    // Movement after a press outside the spectrum leaves the parameter untouched.
    if (drag.isActive())
        setMonoBelowFromX (e.position.x);
}

void StereoEditor::mouseUp (const juce::MouseEvent&)
{
    drag.end();
}

} // namespace Sidefield
