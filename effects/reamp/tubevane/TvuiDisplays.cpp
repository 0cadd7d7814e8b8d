/*
 * Draws the editor's diagrams: the amp's circuit cards, two schematic guide curves, and plots of
 * the input equaliser, the loaded impulse and its spectrum. Guides and plots read a snapshot of
 * the rig's values at each paint, work out a value for each pixel column and, except for the
 * impulse, let curveThrough join the columns into a path. The circuit strip paints from its own
 * stripValues instead. Between paints a plot keeps the spectrum of an impulse response under its
 * hash, so repainting the same one repeats no transform.
 */
#include "TvuiDisplays.h"

#include "AmpTopologies.h"
#include "Biquad.h"
#include "Processor.h"

#include "frame/NumberText.h"
#include "frame/dsp/Fft.h"

#include <algorithm>
#include <cmath>

namespace Tubevane::TVUI
{

void Page::paint (juce::Graphics& g)
{
    if (onPaint)
        onPaint (g);
}

//==============================================================================
namespace
{
    // Symbols are drawn around cx at fixed heights near y 55, which fits them between a card's top
    // at 36 and its caption at 71. Moving either in CircuitStrip::paint means moving these too.
    void drawSymbol (juce::Graphics& g, CircuitStrip::Symbol symbol, float cx)
    {
        using Symbol = CircuitStrip::Symbol;

        const auto line = [&g] (float x1, float y1, float x2, float y2, float thickness) { g.drawLine (x1, y1, x2, y2, thickness); };
        const auto triangle = [&g] (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, float thickness) {
            juce::Path path;
            path.addTriangle (a, b, c);
            g.strokePath (path, juce::PathStrokeType (thickness));
        };

        switch (symbol)
        {
            case Symbol::coupling:
                line (cx - 13, 55, cx - 3, 55, 1.8f);
                line (cx - 3, 45, cx - 3, 65, 1.8f);
                line (cx + 3, 45, cx + 3, 65, 1.8f);
                line (cx + 3, 55, cx + 13, 55, 1.8f);
                break;

            case Symbol::gain:
                triangle ({ cx - 10, 45 }, { cx - 10, 65 }, { cx + 12, 55 }, 1.8f);
                break;

            case Symbol::toneStack:
                for (int k = 0; k < 3; ++k)
                {
                    const auto fk = (float) k;
                    line (cx - 14, 47 + 8 * fk, cx + 14, 47 + 8 * fk, 1.6f);
                    g.fillEllipse (cx - 8 + 7 * fk, 44 + 8 * fk, 6, 6);
                }
                break;

            case Symbol::phaseInverter:
                triangle ({ cx - 14, 55 }, { cx - 2, 45 }, { cx - 2, 65 }, 1.6f);
                triangle ({ cx + 14, 55 }, { cx + 2, 45 }, { cx + 2, 65 }, 1.6f);
                break;

            case Symbol::power:
                g.drawRoundedRectangle (cx - 7, 42, 14, 26, 6, 1.8f);
                line (cx, 47, cx, 63, 1.4f);
                line (cx - 4, 55, cx + 4, 55, 1.4f);
                break;

            case Symbol::transformer:
                for (int k = 0; k < 3; ++k)
                {
                    g.drawEllipse (cx - 13, 45 + 6 * (float) k, 10, 7, 1.3f);
                    g.drawEllipse (cx + 3, 45 + 6 * (float) k, 10, 7, 1.3f);
                }
                line (cx, 42, cx, 68, 1.3f);
                break;
        }
    }

    /** A path through one point per column, and the same closed down to the plot's floor. */
    struct Curve
    {
        juce::Path line, area;
    };

    // Asks yOf once for each column from 0 to pw - 1. The area starts and ends on floorY so that
    // it can be filled; callers that only stroke the line may pass any floor. Callers make sure pw
    // is above zero.
    template <typename YOfColumn>
    Curve curveThrough (int x0, int pw, float floorY, YOfColumn&& yOf)
    {
        Curve curve;

        for (int i = 0; i < pw; ++i)
        {
            const juce::Point<float> p ((float) (x0 + i), yOf (i));

            if (i == 0)
            {
                curve.line.startNewSubPath (p);
                curve.area.startNewSubPath ((float) x0, floorY);
            }
            else
            {
                curve.line.lineTo (p);
            }

            curve.area.lineTo (p);
        }

        curve.area.lineTo ((float) (x0 + pw - 1), floorY);
        curve.area.closeSubPath();
        return curve;
    }
}

CircuitStrip::CircuitStrip()
{
    setName ("Circuit strip");
}

// Lists the cards in signal order. The tone stack goes after s gain stages: with four stages,
// position 0 puts it after the first, 1 after the second, and 2 or more after the last. The lower
// limit of 1 keeps a single-stage amp from placing it ahead of its gain.
std::vector<CircuitStrip::Card> CircuitStrip::cardsFor (int topology, int position)
{
    std::vector<Card> cards { { "Coupling", skyBlue, Symbol::coupling } };
    const auto n = stageCountForTopology (topology);
    const auto s = position <= 0 ? 1 : position == 1 ? std::max (1, n / 2) : n;
    const Card toneStack { "Tone Stack", accentTeal, Symbol::toneStack };

    for (int i = 0; i < n; ++i)
    {
        if (i == s)
            cards.push_back (toneStack);

        cards.push_back ({ "Gain " + juce::String (i + 1), preampRed, Symbol::gain });
    }

    // The loop puts the tone stack ahead of a following stage, so a stack behind the last stage is
    // never reached there and is added here.
    if (s == n)
        cards.push_back (toneStack);

    cards.push_back ({ "Phase Inverter", skyBlue, Symbol::phaseInverter });
    cards.push_back ({ "Power", powerAmber, Symbol::power });
    cards.push_back ({ "Transformer", transformerLilac, Symbol::transformer });
    return cards;
}

void CircuitStrip::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    drawSection (g, getLocalBounds(), mutedText, {});

    g.setColour (mutedText);
    g.setFont (plainFont (14.0f));
    g.drawText ("Current circuit path - topology and tone-stack position", 18, 6, W - 36, 23, juce::Justification::centredLeft, true);

    const auto cards = cardsFor ((int) stripValues[Row::topology], (int) stripValues[Row::position]);
    const auto k = (float) cards.size();
    const auto wide = W > 1299;
    const auto gap = wide ? 25.0f : 13.0f;
    // Cards share the width left by the margins of 18 and the gaps between them. Nine cards on a
    // strip 1434 wide have eight gaps of 25, so each is (1434 - 36 - 200) / 9, about 133 wide.
    const auto cw = ((float) W - 36.0f - (k - 1.0f) * gap) / k;
    const auto ch = (float) (H - 47);

    for (size_t i = 0; i < cards.size(); ++i)
    {
        const auto& card = cards[i];
        const auto x = 18.0f + (float) i * (cw + gap);
        const juce::Rectangle<float> box (x, 36.0f, cw, ch);

        g.setGradientFill (juce::ColourGradient::vertical (card.colour.withAlpha (0.3f), box.getY(), card.colour.withAlpha (0.12f), box.getBottom()));
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (card.colour);
        g.drawRoundedRectangle (box, 8.0f, 1.3f);
        drawSymbol (g, card.symbol, x + cw / 2.0f);

        g.setColour (paletteText);
        g.setFont (boldFont (wide ? 15.0f : 12.0f));
        g.drawFittedText (card.label, juce::Rectangle<float> (x + 4.0f, 71.0f, cw - 8.0f, (float) (H - 85)).toNearestInt(),
                          juce::Justification::centred, 2);

        if (i + 1 < cards.size())
        {
            // The arrow covers the middle 60 percent of the gap: with a gap of 25 it starts 5
            // after the card and is 15 long.
            const auto start = x + cw + 0.2f * gap, y = 36.0f + ch / 2.0f;
            g.setColour (mutedText);
            g.drawArrow ({ start, y, start + 0.6f * gap, y }, 1.5f, 5.0f, 5.0f);
        }
    }
}

//==============================================================================
Guide::Guide (Processor& owner, std::uint8_t kind) : processor (owner), guideKind (kind)
{
    setName (kind == 0 ? "Load resonance schematic" : "Supply recovery schematic");
}

// The unit depends on the kind: decibels for the resonance guide, a fraction of the full supply
// for the other. Column 0 is the left end and pw - 1 the right end, so pw must be above 1.
double Guide::curveValue (std::uint8_t kind, const RigSnapshot& s, int i, int pw)
{
    const auto r = (double) i / (double) (pw - 1);

    if (kind == 0)
    {
        const auto topology = (int) s[Row::topology];
        const auto b = topology == 1 ? 0.25 : topology == 3 ? 0.5 : 1.0;
        // Feedback flattens the resonance, by an amount the topology weights. A resonance of 10
        // with a feedback of 100 gives 10 * 0.7 * 0.85 = 5.95 dB at weight 1, but about 6.74 dB at
        // weight 0.25.
        const auto gainDb = (double) s[Row::resonance] * 0.7 * (1.0 - (double) s[Row::feedback] * 0.0015 * b);
        Biquad peak;
        Biquad::designPeak (peak, 48000.0, s[Row::resHz], s[Row::resQ], gainDb);
        // The axis is logarithmic from 20 Hz to 20 * 50 = 1000 Hz, so the middle of the plot is
        // about 141 Hz. The 48 kHz rate belongs to the drawing alone and does not follow the host.
        const auto magnitude = Biquad::magnitudeAt (peak, 48000.0, 20.0 * std::pow (50.0, r));
        return magnitude > 0.0 ? std::max (-12.0, 20.0 * std::log10 (magnitude)) : -12.0;
    }

    // A sag of 50 dips the supply by 0.195 with the first supply entry and 0.405 with the second.
    // The cap of 0.65 keeps the curve from starting below 0.35.
    const auto depth = std::min (0.65, (double) s[Row::sag] * 0.006 * (s[Row::supply] > 0.5f ? 1.35 : 0.65));
    // r * 0.5 is the time in seconds across a 500 ms axis, and recovery is in milliseconds. A
    // recovery of 100 leaves about 37 percent of the dip after 100 ms. It must be above zero,
    // since it divides.
    return 1.0 - depth * std::exp (-(r * 0.5) / ((double) s[Row::recovery] * 0.001));
}

void Guide::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    const auto resonance = guideKind == 0;

    g.setColour (paletteText);
    g.setFont (boldFont (14.0f));
    g.drawText (resonance ? "Load resonance (schematic)" : "Supply recovery (schematic)", 0, 0, W, 28, juce::Justification::centred, true);

    const int x0 = 36, y0 = 38;
    const auto pw = std::max (0, W - 72), ph = std::max (0, H - 90);

    // Leaves before curveValue would divide by pw - 1; a plot this small shows its title only.
    if (pw <= 7 || ph <= 7)
        return;

    g.setColour (juce::Colour (0xff11171c));
    g.fillRect (x0, y0, pw, ph);
    g.setColour (juce::Colour (0xff3b454d));

    for (int k = 0; k <= 4; ++k)
    {
        g.drawHorizontalLine (y0 + k * ph / 4, (float) x0, (float) (x0 + pw));
        g.drawVerticalLine (x0 + k * pw / 4, (float) y0, (float) (y0 + ph));
    }

    const auto values = processor.readRigSnapshot();
    // Resonance has 0 dB at half height and 24 dB over the whole height, so each grid line is 6
    // dB. The supply curve runs from 0 at the bottom to 1 at the top. The end labels below state
    // the same ranges.
    const auto curve = curveThrough (x0, pw, (float) (y0 + ph), [&] (int i) {
        const auto v = curveValue (guideKind, values, i, pw);
        return resonance ? (float) y0 + (float) ph / 2.0f - (float) v * (float) ph / 24.0f : (float) (y0 + ph) - (float) v * (float) ph;
    });

    g.setColour (accentTeal.withAlpha (0.12f));
    g.fillPath (curve.area);
    g.setColour (accentTeal);
    g.strokePath (curve.line, juce::PathStrokeType (2.0f));

    g.setColour (mutedText);
    g.setFont (plainFont (12.0f));
    g.drawText (resonance ? "+12" : "1.0", 0, y0 - 8, 30, 18, juce::Justification::centredRight, true);
    g.drawText (resonance ? "-12" : "0.0", 0, y0 + ph - 8, 30, 18, juce::Justification::centredRight, true);
    g.drawText (resonance ? "20 Hz" : "0 ms", x0, y0 + ph + 5, 70, 20, juce::Justification::centredLeft, true);
    g.drawText (resonance ? "1 kHz" : "500 ms", x0 + pw - 70, y0 + ph + 5, 70, 20, juce::Justification::centredRight, true);
}

//==============================================================================
Plot::Plot (Processor& owner, int kind) : processor (owner), plotKind (kind)
{
    setName (kind == inputEq ? "Input EQ response" : kind == impulse ? "IR impulse" : "Cabinet transfer");
}

Plot::~Plot() = default;

// Finds the smallest power of two that holds the samples: 1000 and 1024 both give 10, 1025 gives
// 11, unless maxOrder ends the search sooner. The result is at least 1, even for an empty
// response.
int Plot::spectrumOrder (int numSamples) noexcept
{
    int order = 1;

    while (order < Frame::Fft::maxOrder && (1 << order) < numSamples)
        ++order;

    return order;
}

double Plot::equaliserDb (const RigSnapshot& s, double rate, double hz)
{
    if (s[Row::eqBypass] > 0.5f)
        return 0.0;

    auto magnitude = 1.0;

    // The bands act one after another, so their magnitudes multiply, which adds up their decibels:
    // a band at 2.0 and one at 0.5 cancel to 0 dB. The rows must follow the order of
    // eqBandFrequencies.
    for (size_t band = 0; band < eqBandFrequencies.size(); ++band)
    {
        Biquad peak;
        Biquad::designPeak (peak, rate, eqBandFrequencies[band], eqBandQ, s[Row::eq31 + band]);
        magnitude *= Biquad::magnitudeAt (peak, rate, hz);
    }

    // The test keeps a zero magnitude away from the logarithm. The result is then held to the 24
    // dB either way that the plot has room for.
    const auto dB = magnitude > 0.0 ? std::max (-48.0, 20.0 * std::log10 (magnitude)) : -48.0;
    return std::clamp (dB, -24.0, 24.0);
}

// Transforms the left channel, with zeros after its end. A response longer than the largest
// transform is cut to fit. The hash and fftSize stored here tell paint whether the spectrum is
// still current.
void Plot::updateSpectrum (const TV::IR& ir)
{
    spectrumHash = ir.sha256;
    const auto order = spectrumOrder (ir.numSamples);
    const auto size = 1 << order;
    const Frame::Fft fft (order);
    std::vector<float> re ((size_t) size, 0.0f), im ((size_t) size, 0.0f);
    const auto& left = ir.channelSamples[0];
    std::copy_n (left.begin(), std::min ((size_t) size, left.size()), re.begin());
    fft.forward (re.data(), im.data());

    // A real signal's upper half mirrors the lower, so bins 0 to size / 2 are enough; the last one
    // is half the sample rate.
    spectrum.assign ((size_t) (size / 2 + 1), 0.0f);

    for (size_t b = 0; b < spectrum.size(); ++b)
        spectrum[b] = std::hypot (re[b], im[b]);

    fftSize = size;
}

void Plot::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    drawSection (g, getLocalBounds(), mutedText, {});

    const int x0 = 44, y0 = 30;
    const auto pw = std::max (0, W - 88), ph = std::max (0, H - 60);

    g.setColour (mutedText);
    g.setFont (plainFont (13.0f));
    g.drawText (plotKind == inputEq   ? "Input EQ response - dB, 20 Hz to 20 kHz"
                : plotKind == impulse ? "IR impulse (L) - original time / phase"
                                      : "Cabinet transfer (L, before cuts) - dB",
                14, 5, W - 28, 22, juce::Justification::centredLeft, true);

    // Too small to hold a plot: the panel and its title only.
    if (pw <= 0 || ph <= 0)
        return;

    g.setColour (juce::Colour (0xff344048));

    for (int k = 0; k <= 4; ++k)
        g.drawHorizontalLine (y0 + (int) ((double) k * ph * 0.25), (float) x0, (float) (x0 + pw));

    // One snapshot serves the whole paint, so all columns of a curve come from the same values.
    const auto values = processor.readRigSnapshot();
    const auto rate = (double) processor.core.analysisBus.sampleRate.load();
    // Logarithmic from 20 Hz, with the middle column at about 632 Hz. Dividing by pw means the
    // last column falls just short of 20 kHz.
    const auto frequency = [pw] (int i) { return 20.0 * std::pow (1000.0, (double) i / (double) pw); };
    const auto ir = plotKind == inputEq ? nullptr : processor.getCurrentIr();
    juce::String rightEnd = plotKind == impulse ? "time" : "20 kHz";

    // Takes the case without a response first, so the impulse and cabinet branches below can use
    // ir without testing it.
    if (plotKind != inputEq && ir == nullptr)
    {
        g.setColour (mutedText);
        g.drawText ("Load your WAV cabinet IR", x0, y0, pw, ph, juce::Justification::centred, true);
    }
    else if (plotKind == inputEq)
    {
        const auto curve = curveThrough (x0, pw, 0.0f, [&] (int i) {
            return (float) y0 + (float) ph / 2.0f - (float) ph * (float) equaliserDb (values, rate, frequency (i)) / 48.0f;
        });
        g.setColour (accentTeal);
        g.strokePath (curve.line, juce::PathStrokeType (2.0f));
    }
    else if (plotKind == impulse)
    {
        const auto& left = ir->channelSamples[0];
        const auto n = (int) std::min<size_t> ((size_t) ir->numSamples, left.size());
        // The small starting value keeps the scale finite for a silent response, which then draws
        // as a flat line.
        auto peak = 1.0e-10f;

        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (left[(size_t) i]));

        const auto middle = (float) y0 + (float) ph / 2.0f;
        // The loudest sample reaches 45 percent of the height from the middle, so a margin remains
        // whatever the level. The plot therefore shows shape, not loudness.
        const auto scale = (float) ph * 0.45f / peak;
        g.setColour (accentTeal);

        for (int i = 0; i < pw && n > 0; ++i)
        {
            const auto a = (int) ((juce::int64) i * n / pw);
            // Each column covers the samples from a up to b, with at least one, so a response
            // shorter than the plot leaves no gaps: with 100 samples over 400 columns, column 5
            // has a = 1 and b = 2. The 64-bit products keep n times the column from overflowing.
            const auto b = (int) std::min<juce::int64> (n, std::max<juce::int64> (a + 1, (juce::int64) n * (i + 1) / pw));
            // Starting both at zero ties each bar to the middle line, even where all samples share
            // one sign.
            auto hi = 0.0f, lo = 0.0f;

            for (int j = a; j < b; ++j)
            {
                hi = std::max (hi, left[(size_t) j]);
                lo = std::min (lo, left[(size_t) j]);
            }

            g.drawVerticalLine (x0 + i, middle - hi * scale, middle - lo * scale);
        }

        rightEnd = Frame::numberText ((double) ir->numSamples / ir->sampleRate, 3) + " s";
    }
    else
    {
        // The transform runs again only for another response or when none has been made yet.
        if (ir->sha256 != spectrumHash || fftSize == 0)
            updateSpectrum (*ir);

        // The gain the cabinet plays with, so that the plot draws what is heard.
        const auto gain = values[Row::normalize] > 0.5f ? (double) CabinetConvolver::normGainFor (*ir) : 1.0;
        const auto irGain = (double) values[Row::irGain];

        const auto curve = curveThrough (x0, pw, 0.0f, [&] (int i) {
            // Bins follow the response's own sample rate, not the host's: with 8192 points at 48
            // kHz, 1 kHz falls in bin 170. Frequencies beyond half that rate repeat the last bin.
            const auto bin = std::clamp ((int) ((double) fftSize * frequency (i) / ir->sampleRate), 0, fftSize / 2);
            const auto magnitude = gain * (double) spectrum[(size_t) bin];
            const auto dB = magnitude > 0.0 ? std::max (-80.0, 20.0 * std::log10 (magnitude)) : -80.0;
            // The height spans 128 dB, from +48 at the top to -80 at the bottom, so a total of 0
            // dB lies at 48 / 128 = 0.375 of the way down. Levels outside are held at the edge.
            return (float) y0 + (float) std::clamp ((48.0 - (irGain + dB)) / 128.0, 0.0, 1.0) * (float) ph;
        });
        g.setColour (accentTeal);
        g.strokePath (curve.line, juce::PathStrokeType (2.0f));
    }

    g.setColour (mutedText);
    g.setFont (plainFont (13.0f));

    if (plotKind != impulse)
    {
        // These steps must match the scales above: a quarter of 48 dB is 12, and a quarter of 128
        // dB is 32.
        static constexpr int eqLabels[] { 24, 12, 0, -12, -24 };
        static constexpr int cabinetLabels[] { 48, 16, -16, -48, -80 };

        for (int k = 0; k <= 4; ++k)
            g.drawText (juce::String (plotKind == inputEq ? eqLabels[k] : cabinetLabels[k]), 0, y0 + k * ph / 4 - 8, 38, 18,
                        juce::Justification::centredRight, true);
    }

    g.drawText (plotKind == impulse ? "0 seconds" : "20 Hz", x0, y0 + ph + 3, 90, 20, juce::Justification::centredLeft, true);
    g.drawText (rightEnd, x0 + pw - 100, y0 + ph + 3, 100, 20, juce::Justification::centredRight, true);
}

} // namespace Tubevane::TVUI
