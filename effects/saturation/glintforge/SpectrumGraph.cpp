/*
 * Draws four measured spectra on a logarithmic frequency axis and lets the user move the source
 * edges on it. drainFrames moves waiting frames into ring buffers and, once per hop,
 * analyseSpectra turns them into smoothed dB values for paint. Edge positions are not stored here:
 * they are worked out from the processor's parameters, and mouse and keys write back through
 * setEdgeFrequency. In an edge number, edge / 2 is the section and edge % 2 picks low or high. A
 * drag holds a parameter gesture open from mouseDown until endEdgeDrag.
 */
#include "SpectrumGraph.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Constants.h"
#include "frame/ui/Polyline.h"

#include <cmath>

namespace Glintforge
{

namespace
{
    struct Curve
    {
        const char* legend;
        juce::Colour colour;
        float thickness;
    };

    // The order is shared with rings and spectra: index k means the same signal in all three. The
    // last two colours equal the section accents below, so a curve matches its band.
    const std::array<Curve, 4> curves { {
        { "Input", juce::Colour (0xff808892), 1.3f },
        { "Output", juce::Colour (0xfff2f5f8), 1.8f },
        { "Added (Bottom)", juce::Colour (0xffffa34f), 1.3f },
        { "Added (Air)", juce::Colour (0xff46dbe6), 1.3f },
    } };

    const std::array<juce::Colour, numSections> accents { juce::Colour (0xffffa34f), juce::Colour (0xff46dbe6) };
    const juce::Colour panelColour { 0xff171b20 };
    const juce::Colour gridColour { 0xff333b43 };
    const juce::Colour labelColour { 0xffbdc5ce };

    constexpr std::array<float, 10> gridFrequencies { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f };

    /** 2^-18 = 1 / 512^2: the Hann window's coherent gain times half the length, squared, so a
        full-scale sine in both channels reads about 0 dBFS at its bin. */
    constexpr float powerScale = 0.5f / 262144.0f;

    // 48 key presses double the frequency; from 1000 Hz the first one gives about 1014.5 Hz.
    const float edgeStep = std::pow (2.0f, 1.0f / 48.0f);

    // These repeat the ranges of the low and high parameters in parameterTable and must change
    // with them.
    constexpr std::array<float, numSections> sectionMinimum { 20.0f, 1000.0f };
    constexpr std::array<float, numSections> sectionMaximum { 600.0f, 18000.0f };
}

juce::String formatFrequency (float hz)
{
    return hz >= 1000.0f ? Frame::numberText (hz / 1000.0f, 2) + " kHz" : Frame::numberText (hz, 1) + " Hz";
}

SpectrumGraph::SpectrumGraph (ExciterProcessor& p)
    : processor (p)
{
    setWantsKeyboardFocus (true);
    setTitle ("Source boundaries");
    setTooltip ("Measured stereo power spectra, dBFS per FFT bin. Input/output share the dry delay. Orange/cyan: actual "
                "post-Amount additions before global Mix/Output. Drag source edges horizontally; numeric source controls "
                "below edit the same parameters. Arrow up/down selects an edge; left/right adjusts it.");

    // Dividing by fftSize, not fftSize - 1, makes two Hann windows one hop apart add up to exactly
    // 1.
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (Frame::twoPi * i / fftSize));

    // The zeros from the initialiser would draw as 0 dBFS, at the top of the plot, until the first
    // analysis.
    for (auto& spectrum : spectra)
        spectrum.fill (floorDb);
}

SpectrumGraph::~SpectrumGraph()
{
    // Closes a gesture left open by a drag in progress, so the processor must outlive the graph.
    endEdgeDrag();
}

float SpectrumGraph::sampleRate() const noexcept
{
    return processor.bus().sampleRate.load();
}

void SpectrumGraph::drainFrames()
{
    processor.bus().frames.drain ([this] (const ExciterBus::ExciterFrame& frame)
    {
        for (size_t k = 0; k < rings.size(); ++k)
        {
            // A frame interleaves left and right for the four signals: k = 2, the bottom
            // additions, takes elements 4 and 5.
            rings[k][0][(size_t) writeIndex] = frame[2 * k];
            rings[k][1][(size_t) writeIndex] = frame[2 * k + 1];
        }

        // After this step writeIndex points at the oldest sample, where analyseSpectra begins
        // reading.
        writeIndex = (writeIndex + 1) % fftSize;

        // Successive analyses overlap by half a window. One drain may run several of them but asks
        // for a single repaint.
        if (++frameCount == hop)
        {
            frameCount = 0;
            analyseSpectra();
        }
    });

    repaint();
}

void SpectrumGraph::analyseSpectra()
{
    for (size_t k = 0; k < rings.size(); ++k)
    {
        // Oldest sample first; both channels through one complex transform.
        for (int i = 0; i < fftSize; ++i)
        {
            const auto slot = (size_t) ((writeIndex + i) % fftSize);
            workLeft[(size_t) i] = rings[k][0][slot] * window[(size_t) i];
            workRight[(size_t) i] = rings[k][1][slot] * window[(size_t) i];
        }

        fft.forwardRealPair (workLeft.data(), workRight.data(), { leftRe.data(), leftIm.data() }, { rightRe.data(), rightIm.data() });

        for (size_t b = 0; b < (size_t) numBins; ++b)
        {
            // The 0.5 in powerScale averages the channels: a full-scale sine in both gives 0.5 +
            // 0.5 = 1, or 0 dB, and in one channel alone about -3 dB.
            const auto power = powerScale * (leftRe[b] * leftRe[b] + leftIm[b] * leftIm[b])
                             + powerScale * (rightRe[b] * rightRe[b] + rightIm[b] * rightIm[b]);
            const auto level = std::sqrt (power);
            // A silent bin takes the floor instead of the logarithm of zero.
            auto dB = level > 0.0f ? 20.0f * std::log10 (level) : floorDb;
            dB = dB < floorDb ? floorDb : dB;

            auto& shown = spectra[k][b];
            // Rises show at once, while falls close a quarter of the gap per analysis: from 0 dB
            // towards -100 a bin reads -25, then -43.75.
            shown = dB > shown ? dB : shown + (dB - shown) * 0.25f;
        }
    }
}

juce::Rectangle<float> SpectrumGraph::plotArea() const noexcept
{
    const auto w = getWidth(), h = getHeight();
    // The clamps keep a small component from getting a negative size. At 600 x 400 the plot is 508
    // x 300 with its corner at (22, 54).
    return juce::Rectangle<int> (22, 54, std::max (0, std::max (0, w - 44) - 48), std::max (0, std::max (0, std::max (0, h - 32) - 38) - 30))
        .toFloat();
}

float SpectrumGraph::frequencyToX (float hz) const noexcept
{
    const auto plot = plotArea();
    // The axis spans a ratio of 1000, so 200 Hz lies a third of the way across. Lower input is
    // pinned to the left edge at 20 Hz, but input above 20 kHz lands right of the plot.
    return plot.getX() + plot.getWidth() * std::log (std::max (hz, 20.0f) / 20.0f) / std::log (1000.0f);
}

float SpectrumGraph::xToFrequency (float x) const noexcept
{
    const auto plot = plotArea();
    // Dragging past the plot gives 20 Hz or 20 kHz; a plot without width reads as 20 Hz instead of
    // dividing by zero.
    const auto t = plot.getWidth() > 0.0f ? std::clamp ((x - plot.getX()) / plot.getWidth(), 0.0f, 1.0f) : 0.0f;
    return 20.0f * std::pow (1000.0f, t);
}

float SpectrumGraph::edgeFrequency (int edge) const noexcept
{
    const auto section = edge / 2;
    const auto settings = processor.snapshotParameters().sections[(size_t) section];
    const auto [lowEffective, highEffective] = effectiveSourceRange (settings.low, settings.high, section == air, sampleRate());
    return edge % 2 == 0 ? lowEffective : highEffective;
}

juce::RangedAudioParameter* SpectrumGraph::edgeParameter (int edge) const
{
    const auto prefix = sectionPrefixes[(size_t) (edge / 2)];
    return processor.core.parameters.getParameter (juce::String (prefix.data(), prefix.size()) + (edge % 2 == 0 ? "low" : "high"));
}

void SpectrumGraph::setEdgeFrequency (int edge, float hz, bool withGesture)
{
    const auto section = edge / 2;
    const auto settings = processor.snapshotParameters().sections[(size_t) section];
    const auto rate = sampleRate();
    const auto [lowEffective, highEffective] = effectiveSourceRange (settings.low, settings.high, section == air, rate);
    const auto minimum = sectionMinimum[(size_t) section];
    const auto sqrtTwo = std::sqrt (2.0f);

    float value;

    // Half an octave is a factor of the square root of 2: with the high edge at 180 Hz the low one
    // stops at 127.3 Hz, and with the low edge at 40 Hz the high one stops at 56.6 Hz. The high
    // edge's upper limit also follows the rate: at 32 kHz it is 14400 Hz for air, not 18000.
    if (edge % 2 == 0)
        value = hz < minimum ? minimum : std::min (highEffective / sqrtTwo, hz);
    else
        value = hz < sqrtTwo * lowEffective ? sqrtTwo * lowEffective : std::min (std::min (sectionMaximum[(size_t) section], 0.45f * rate), hz);

    if (auto* parameter = edgeParameter (edge))
        processor.setParameterValue (parameter->getParameterID(), value, withGesture);
}

void SpectrumGraph::endEdgeDrag()
{
    // The parameter is looked up before dragEdge becomes -1, and that value makes a repeated call
    // do nothing.
    if (dragEdge >= 0)
    {
        if (auto* parameter = edgeParameter (dragEdge))
            parameter->endChangeGesture();

        dragEdge = -1;
    }
}

void SpectrumGraph::mouseDown (const juce::MouseEvent& event)
{
    // A drag whose mouseUp never came is closed first, or its gesture would stay open once
    // dragEdge changes.
    endEdgeDrag();
    grabKeyboardFocus();

    const auto plot = plotArea();
    const auto position = event.position;
    const auto inside = position.x >= plot.getX() && position.x < plot.getRight() && position.y >= plot.getY() && position.y < plot.getBottom();
    auto best = grabRadius;

    for (int edge = 0; edge < numEdges && inside; ++edge)
    {
        const auto distance = std::abs (position.x - frequencyToX (edgeFrequency (edge)));

        // Only horizontal distance counts. The strict comparison leaves out an edge exactly 16 px
        // away and gives a tie to the lower edge number.
        if (distance < best)
        {
            dragEdge = selectedEdge = edge;
            best = distance;
        }
    }

    if (dragEdge >= 0)
        if (auto* parameter = edgeParameter (dragEdge))
            parameter->beginChangeGesture();

    repaint();
}

void SpectrumGraph::mouseDrag (const juce::MouseEvent& event)
{
    if (dragEdge >= 0)
        setEdgeFrequency (dragEdge, xToFrequency (event.position.x), false);
}

void SpectrumGraph::mouseUp (const juce::MouseEvent&)
{
    endEdgeDrag();
}

bool SpectrumGraph::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        // Adding 3 modulo 4 steps back by one without a negative operand: from edge 0, Up goes to
        // 3 and Down to 1.
        selectedEdge = (selectedEdge + (key == juce::KeyPress::upKey ? 3 : 1)) % numEdges;
        repaint();
        return true;
    }

    if (key == juce::KeyPress::rightKey || key == juce::KeyPress::leftKey)
    {
        const auto hz = edgeFrequency (selectedEdge);
        // The step starts from the effective frequency, so it applies to the edge as drawn, and
        // each press is a complete gesture.
        setEdgeFrequency (selectedEdge, key == juce::KeyPress::rightKey ? hz * edgeStep : hz / edgeStep, true);
        return true;
    }

    return false;
}

void SpectrumGraph::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto plot = plotArea();
    const auto rate = sampleRate();

    g.setColour (panelColour);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 7.0f);

    // Legend.
    g.setFont (juce::FontOptions (14.0f));

    for (size_t k = 0; k < curves.size(); ++k)
    {
        const auto x = (w - 80.0f) * (float) k / 4.0f + 26.0f;
        g.setColour (curves[k].colour);
        g.fillRect (x, 21.0f, 25.0f, 3.0f);
        g.drawText (curves[k].legend, juce::Rectangle<float> (x + 32.0f, 12.0f, 145.0f, 22.0f), juce::Justification::centredLeft, false);
    }

    // Level grid.
    g.setFont (juce::FontOptions (13.0f));

    for (int n = 0; n >= -96; n -= 12)
    {
        const auto y = plot.getY() - (float) n * plot.getHeight() / 96.0f;
        g.setColour (gridColour);
        g.drawHorizontalLine ((int) std::round (y), plot.getX(), plot.getRight());
        g.setColour (labelColour);
        g.drawText (juce::String (n), juce::Rectangle<float> (plot.getRight() + 9.0f, y - 9.0f, 37.0f, 18.0f), juce::Justification::centredLeft, false);
    }

    g.drawText ("dBFS", juce::Rectangle<float> (w - 54.0f, 12.0f, 50.0f, 24.0f), juce::Justification::centred, false);

    // Frequency grid.
    for (const auto hz : gridFrequencies)
    {
        const auto x = std::round (frequencyToX (hz));
        g.setColour (gridColour);
        g.drawVerticalLine ((int) x, plot.getY(), plot.getBottom());
        g.setColour (labelColour);
        const auto text = hz >= 1000.0f ? juce::String ((int) (hz / 1000.0f)) + "k" : juce::String ((int) hz);
        g.drawText (text, juce::Rectangle<float> (x - 22.0f, plot.getBottom() + 8.0f, 44.0f, 20.0f), juce::Justification::centred, false);
    }

    // Source bands with their edge handles.
    const auto settings = processor.snapshotParameters();

    for (int s = 0; s < numSections; ++s)
    {
        const auto& section = settings.sections[(size_t) s];
        const auto accent = accents[(size_t) s];
        const auto [lowEffective, highEffective] = effectiveSourceRange (section.low, section.high, s == air, rate);
        const auto left = frequencyToX (lowEffective), right = frequencyToX (highEffective);

        g.setColour (accent.withAlpha (section.enable >= 0.5f ? 0.1f : 0.035f));
        g.fillRect (juce::Rectangle<float> (left, plot.getY(), right - left, plot.getHeight()));

        for (int e = 0; e < 2; ++e)
        {
            const auto x = std::round (e == 0 ? left : right);
            g.setColour (accent.withAlpha (0.7f));
            g.drawVerticalLine ((int) x, plot.getY(), plot.getBottom());

            const juce::Rectangle<float> handle (x - 8.0f, plot.getBottom() - 8.0f, 16.0f, 16.0f);
            g.setColour (accent);
            g.fillEllipse (handle);
            g.setColour (panelColour);
            g.drawText (e == 0 ? "L" : "H", handle, juce::Justification::centred, false);

            if (hasKeyboardFocus (false) && selectedEdge == 2 * s + e)
            {
                g.setColour (juce::Colours::white);
                g.drawEllipse (handle.expanded (3.0f), 1.0f);
            }
        }

        // At least 150 px gives the text room over a narrow band; the box stays centred on the
        // band and may reach past its sides.
        const auto boxWidth = std::max (150.0f, right - left);
        const auto boxX = (left + right) / 2.0f - boxWidth / 2.0f;
        g.setColour (accent);
        g.setFont (juce::FontOptions (15.0f));
        g.drawText (s == bottom ? "BOTTOM SOURCE" : "AIR SOURCE", juce::Rectangle<float> (boxX, plot.getY() + 12.0f, boxWidth, 22.0f),
                    juce::Justification::centred, false);
        g.setFont (juce::FontOptions (13.0f));
        g.drawText (formatFrequency (lowEffective) + " - " + formatFrequency (highEffective),
                    juce::Rectangle<float> (boxX, plot.getY() + 36.0f, boxWidth, 22.0f), juce::Justification::centred, false);
    }

    // The measured spectra.
    const juce::Graphics::ScopedSaveState saved (g);
    // Set after the handles, whose lower half hangs below the plot and would be cut off.
    g.reduceClipRegion (plot.toNearestInt());
    const auto nyquist = rate / 2.0f;

    for (size_t k = 0; k < curves.size(); ++k)
    {
        path.clear();
        auto started = false;

        for (auto x = plot.getX(); x <= plot.getRight(); x += 2.0f)
        {
            const auto hz = xToFrequency (x);

            // Ends the curve at Nyquist. It also guards the division below: a rate of 0 leaves the
            // loop at the first point.
            if (hz >= nyquist)
                break;

            const auto bin = hz * (float) fftSize / rate;
            // At 48 kHz, 1000 Hz is bin 42.67, drawn as bin 42 plus 0.67 of the step to bin 43.
            // The upper clamp keeps i + 1 in range.
            const auto i = std::clamp ((int) bin, 0, numBins - 2);
            const auto dB = spectra[k][(size_t) i] + (spectra[k][(size_t) i + 1] - spectra[k][(size_t) i]) * (bin - (float) i);
            // The scale ends at -96 dB, so the floor of -100 lies on the bottom line and levels
            // above 0 on the top one.
            const auto y = plot.getY() + plot.getHeight() * std::clamp (-dB / 96.0f, 0.0f, 1.0f);

            UI::addPolylinePoint (path, x, y, ! started);

            started = true;
        }

        g.setColour (curves[k].colour);
        g.strokePath (path, juce::PathStrokeType (curves[k].thickness));
    }

    // Frequencies the current rate cannot carry are dimmed last, over curves and bands; at 32 kHz
    // that is everything from 16 kHz up.
    if (nyquist < 20000.0f)
    {
        const auto x = frequencyToX (nyquist);
        g.setColour (panelColour.withAlpha (0.8f));
        g.fillRect (juce::Rectangle<float> (x, plot.getY(), plot.getRight() - x, plot.getHeight()));
    }
}

} // namespace Glintforge
