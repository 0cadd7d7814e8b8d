/*
 * Checks the shared editor views and the arithmetic behind them: how far a plot reaches, how axes
 * map, how histories and held peaks store levels, and how cards, tiles and meters lay themselves
 * out. Many expectations are exact pixels or texts, so changing a layout constant in a view shows
 * up here as a number. Tests that paint views run on the Gui fixture, which keeps JUCE's GUI
 * system alive around them. Two of them read pixels back from a painted image, and the gallery
 * test sends one synthetic signal through several views at once.
 */
#include "EditorSnapshot.h"

#include "frame/dsp/SpanCorrelation.h"
#include "frame/ui/Card.h"
#include "frame/ui/Header.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/PeakMeter.h"
#include "frame/ui/ReadingTile.h"
#include "frame/ui/SpectrumView.h"
#include "frame/ui/Vectorscope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Rect = juce::Rectangle<int>;
constexpr double twoPi = 6.283185307179586;

struct Gui : ::testing::Test
{
    // GoogleTest builds a new fixture for each test, so this exists before the test's components
    // are created and is destroyed after they are gone.
    juce::ScopedJuceInitialiser_GUI juce;
};

/** A spectrum set up as the Saturation's: input, output and difference, 30 Hz .. 20 kHz,
    -90 .. +12 dB, its panel 25 / 34 pixels around the plot with the title above it. */
struct SaturationLikeSpectrum : UI::SpectrumView
{
    // Order 11 means a transform of 2^11 = 2048 samples. Three curves of two channels each make
    // six values per push, in curve order, and feedSine and the gallery test rely on that order.
    SaturationLikeSpectrum() : UI::SpectrumView ({ .order = 11, .curveChannels = { 2, 2, 2 } })
    {
        setPanel ({ 34, 25, 34, 25 });
        setTexts ({ { .text = "Input / Output / Output minus dry: dBFS per bin", .offset = -31, .height = 24, .fontHeight = 16.0f,
                      .justification = juce::Justification::centred } });
        setValueGrid ({ .values = { -90, -60, -30, 0 }, .box = { -24, -8, 26, 18 }, .justification = juce::Justification::centredLeft,
                        .lineSnap = UI::GridLabels::Snap::up, .labelSnap = UI::GridLabels::Snap::up });
        // The box is placed from the foot of each grid line: 40 wide starting at -20 centres it
        // there, and 3 + 22 puts its lower edge 25 pixels below the plot. The transparent line
        // colour leaves these labels without visible lines.
        setFrequencyGrid ({ .values = { 30, 100, 1000, 10000 }, .box = { -20, 3, 40, 22 }, .justification = juce::Justification::centred,
                            .lineColour = juce::Colours::transparentBlack, .lineSnap = UI::GridLabels::Snap::down,
                            .labelSnap = UI::GridLabels::Snap::down });
        setCurve (0, { juce::Colour (0xff808080), 1.6f });
        setCurve (1, { juce::Colours::white, 1.6f });
        setCurve (2, { UI::paletteAccent, 1.6f });
    }
};

/** Feeds a steady sine in 64-sample ticks until the smoothed spectrum has settled. */
void feedSine (UI::SpectrumView& view, double hz, float amplitude, double rate)
{
    // The first 2048 samples fill one whole transform before anything is analysed. The 3840 after
    // them give 60 analyses, the first at i = 2048 and then one every 64 samples, each told that
    // 1/30 s has passed so that the smoothing gets two seconds to settle.
    for (int i = 0; i < 2048 + 64 * 60; ++i)
    {
        const auto v = amplitude * (float) std::sin (twoPi * hz * i / rate);
        // Input, output and difference in pairs: with an output of half the input, output minus
        // input is -0.5 v. Curves 1 and 2 therefore read the same level, as the sign does not show
        // in a magnitude.
        view.analyser().push ({ v, v, 0.5f * v, 0.5f * v, -0.5f * v, -0.5f * v });

        if (i >= 2047 && i % 64 == 0)
            view.analyser().analyse (1.0 / 30.0);
    }
}
}

TEST_F (Gui, SpectrumViewReachesOverItsPanelTextsAndLabelsAroundThePlot)
{
    SaturationLikeSpectrum view;
    view.setPlotBounds ({ 679, 116, 862, 463 });

    // Panel 34 above and below, 25 at the sides; the frequency labels need 25 below the plot.
    EXPECT_EQ (view.reach(), juce::BorderSize<int> (34, 25, 34, 25));
    EXPECT_EQ (view.getBounds(), Rect (654, 82, 912, 531));
    EXPECT_EQ (view.plotArea(), juce::Rectangle<float> (25.0f, 34.0f, 862.0f, 463.0f));
    EXPECT_EQ (view.getPlotBounds(), Rect (679, 116, 862, 463));
    bool clicks = true, childClicks = true;
    view.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);

    // Without a panel the texts and labels alone decide the reach.
    view.setPanel ({}, 12.0f, juce::Colours::transparentBlack);
    // Each side takes the furthest text or label: 31 above from the title's offset, 24 at the left
    // from the value labels, 3 + 22 = 25 below and -20 + 40 = 20 at the right from the frequency
    // labels. The right side counts in full although the last label, 10 kHz, sits well inside the
    // plot.
    EXPECT_EQ (view.reach(), juce::BorderSize<int> (31, 24, 25, 20));
    EXPECT_EQ (view.getBounds(), Rect (655, 85, 906, 519));

    // A negative size becomes zero while the position stays as given.
    view.setPlotBounds ({ 10, 10, -5, -5 });
    EXPECT_EQ (view.getPlotBounds(), Rect (10, 10, 0, 0));
}

TEST_F (Gui, SpectrumViewReadsTheCurveAtAFrequencyByNearestBinOrThirdOctave)
{
    SaturationLikeSpectrum view;
    view.setSampleRate (48000.0);
    // Bins are 48000 / 2048 = 23.4375 Hz apart, so this is 1007.8125 Hz. A tone in the middle of a
    // bin reads its true level: 0 dB at full scale and 20 log10 (0.5) = -6.02 dB at half. Between
    // two bins it would read lower and miss the 0.05 dB tolerance.
    feedSine (view, 43.0 * 48000.0 / 2048.0, 1.0f, 48000.0); // bin 43 exactly

    EXPECT_NEAR (view.levelAt (0, 1007.8), 0.0, 0.05);
    EXPECT_NEAR (view.levelAt (1, 1007.8), -6.02, 0.05);
    EXPECT_NEAR (view.levelAt (2, 1007.8), -6.02, 0.05);
    EXPECT_LT (view.levelAt (0, 5000.0), -100.0f);

    // A third-octave band around the tone spreads its power over about ten bins.
    view.setReading ({ .points = 241, .thirdOctave = true });
    const auto band = view.levelAt (0, 1007.8);
    EXPECT_LT (band, -6.0f);
    EXPECT_GT (band, -12.0f);

    // A rate that is NaN or negative is ignored and the last good one stays in force, so bins keep
    // a usable frequency.
    view.setSampleRate (std::nan (""));
    EXPECT_EQ (view.getSampleRate(), 48000.0);
    view.setSampleRate (-1.0);
    EXPECT_EQ (view.getSampleRate(), 48000.0);
}

TEST (SpectrumViewTexts, FrequencyLabelsReadInHertzOrKilohertz)
{
    const std::pair<double, const char*> cases[] { { 20, "20" }, { 30, "30" }, { 100, "100" }, { 500, "500" },
                                                    { 1000, "1k" }, { 2000, "2k" }, { 10000, "10k" }, { 20000, "20k" } };

    for (const auto& [hz, text] : cases)
        EXPECT_EQ (UI::SpectrumView::frequencyText (hz), juce::String (text)) << hz;
}

TEST (PlotAxes, FrequencyAndValueAxesMapBothWays)
{
    const UI::FrequencyAxis axis { 20.0, 20000.0 };
    const juce::Rectangle<float> plot (100.0f, 50.0f, 300.0f, 200.0f);

    EXPECT_FLOAT_EQ (axis.xOf (20.0, plot), 100.0f);
    EXPECT_FLOAT_EQ (axis.xOf (20000.0, plot), 400.0f);
    // The axis is logarithmic, so the middle of the plot is the geometric mean of its ends: sqrt
    // (20 x 20000) = 632.456 Hz at x = 100 + 150.
    EXPECT_NEAR (axis.xOf (632.456, plot), 250.0f, 0.01f);
    EXPECT_NEAR (axis.frequencyAtX (250.0f, plot), 632.456, 0.01);
    EXPECT_NEAR (axis.frequencyAtX (axis.xOf (4321.0, plot), plot), 4321.0, 0.01);

    const UI::ValueAxis levels { -90.0f, 6.0f };
    EXPECT_FLOAT_EQ (levels.yOf (-90.0f, plot), 250.0f);
    EXPECT_FLOAT_EQ (levels.yOf (6.0f, plot), 50.0f);
    // Without the third argument a value axis does not hold values at its edges: 20 dB lies 14 dB
    // over the top, and at 200 pixels for 96 dB that is about 29 pixels above the plot.
    EXPECT_FLOAT_EQ (levels.yOf (20.0f, plot), 50.0f - 200.0f * 14.0f / 96.0f);

    // A reduction axis: 0 dB at the top, 24 dB at the bottom, values beyond held at the edge.
    const UI::ValueAxis reduction { 24.0f, 0.0f, true };
    EXPECT_FLOAT_EQ (reduction.yOf (0.0f, plot), 50.0f);
    EXPECT_FLOAT_EQ (reduction.yOf (12.0f, plot), 150.0f);
    EXPECT_FLOAT_EQ (reduction.yOf (40.0f, plot), 250.0f);
    // Holding at the edge does not hide a NaN. It comes out as a NaN position, which a drawing
    // loop has to test for.
    EXPECT_TRUE (std::isnan (reduction.yOf (std::nanf (""), plot)));
}

TEST_F (Gui, LevelHistoryKeepsTheLatestPointsOldestFirst)
{
    UI::LevelHistory history (4, 2);
    EXPECT_EQ (history.count(), 0);

    // Six points go into a ring of four, so 1 and 2 are overwritten and 3 to 6 remain. Index 0 is
    // the oldest one left, hence the i + 3 below.
    for (int i = 1; i <= 6; ++i)
        history.push ({ (float) i, (float) -i });

    EXPECT_EQ (history.count(), 4);
    history.setSpan (UI::LevelHistory::Span::recordedPoints, false);
    ASSERT_EQ (history.shownCount(), 4);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (history.shownValue (0, i), (float) (i + 3));
        EXPECT_EQ (history.shownValue (1, i), (float) -(i + 3));
    }

    history.push ({ 9.0f }); // a short point reads 0 for the missing series
    EXPECT_EQ (history.shownValue (0, 3), 9.0f);
    EXPECT_EQ (history.shownValue (1, 3), 0.0f);
    // A series or index outside the range reads 0 instead of touching the ring.
    EXPECT_EQ (history.shownValue (2, 0), 0.0f);
    EXPECT_EQ (history.shownValue (0, 4), 0.0f);

    history.clear();
    EXPECT_EQ (history.count(), 0);
    EXPECT_EQ (history.shownCount(), 0);
}

TEST_F (Gui, LevelHistoryGathersThePeakOfEachSeriesPerPoint)
{
    UI::LevelHistory history (400, 2);
    const auto perPoint = UI::LevelHistory::samplesPerPoint (48000.0);
    ASSERT_EQ (perPoint, 240);

    // 820 samples make three whole points of 240 and leave 100 waiting. Sample 250 falls in the
    // second point and sample 600 in the third. A point keeps the largest magnitude, so -0.8 is
    // stored as 0.8 and the steady -0.2 as 0.2.
    for (int i = 0; i < 240 * 3 + 100; ++i)
    {
        const auto a = i == 250 ? -0.8f : 0.1f;
        const auto b = i == 600 ? 0.6f : -0.2f;
        history.gatherPeaks ({ a, b }, perPoint);
    }

    history.setSpan (UI::LevelHistory::Span::recordedPoints, true);
    ASSERT_EQ (history.count(), 3);
    EXPECT_FLOAT_EQ (history.shownValue (0, 0), 0.1f);
    EXPECT_FLOAT_EQ (history.shownValue (0, 1), 0.8f);
    EXPECT_FLOAT_EQ (history.shownValue (1, 1), 0.2f);
    EXPECT_FLOAT_EQ (history.shownValue (1, 2), 0.6f);

    // The 100 samples waiting are forgotten by clear.
    history.clear();
    // 140 is chosen to match the 100 samples left over: had they survived clear, the total would
    // be 240 and a point would appear.
    for (int i = 0; i < 140; ++i)
        history.gatherPeaks ({ 0.5f, 0.5f }, perPoint);
    EXPECT_EQ (history.count(), 0);
}

TEST (LevelHistoryTimes, SamplesPerPointCover5msAndNeverFallBelowOne)
{
    const std::pair<double, int> cases[] { { 48000.0, 240 }, { 44100.0, 220 }, { 96000.0, 480 }, { 399.0, 1 },
                                           { 100.0, 1 }, { 0.0, 1 }, { -48000.0, 1 }, { std::nan (""), 1 },
                                           { std::numeric_limits<double>::infinity(), 1 } };

    // The product is cut down, not rounded: 44100 x 0.005 = 220.5 gives 220 and 399 x 0.005 =
    // 1.995 gives 1. Results below one, and rates that are negative or not finite, give 1, so a
    // caller can count up to it without dividing by or waiting for zero.
    for (const auto& [rate, expected] : cases)
        EXPECT_EQ (UI::LevelHistory::samplesPerPoint (rate), expected) << rate;

    // The second argument is points per second: 48000 / 10 = 4800. The default of 5 ms per point
    // corresponds to 200.
    EXPECT_EQ (UI::LevelHistory::samplesPerPoint (48000.0, 10.0), 4800);
}

TEST_F (Gui, LevelHistorySpreadsPointsAsEachEditorDraws)
{
    UI::LevelHistory history (1200, 1);
    // A width of 1199 for 1200 slots makes the step between neighbours exactly one pixel, which
    // lets the expected positions below be read as point counts.
    history.setPlotBounds ({ 100, 50, 1199, 100 });
    const auto left = history.plotArea().getX();
    const auto right = history.plotArea().getRight();

    for (int i = 0; i < 600; ++i)
        history.push ({ -40.0f });

    // A whole ring spans the plot: the oldest slot at the left edge, the newest at the right.
    history.setSpan (UI::LevelHistory::Span::wholeRing, true);
    EXPECT_EQ (history.shownCount(), 1200);
    EXPECT_FLOAT_EQ (history.shownX (0), left);
    EXPECT_FLOAT_EQ (history.shownX (1199), right);
    // Slots not yet written are part of the whole ring and read 0, so the left half shows zeros
    // until 1200 points have arrived.
    EXPECT_EQ (history.shownValue (0, 0), 0.0f);
    EXPECT_EQ (history.shownValue (0, 1199), -40.0f);

    // Recorded points only, stepping width / (length - 1): 600 of 1200 fill the right half.
    history.setSpan (UI::LevelHistory::Span::recordedPoints, true);
    EXPECT_EQ (history.shownCount(), 600);
    EXPECT_FLOAT_EQ (history.shownX (599), right);
    EXPECT_FLOAT_EQ (history.shownX (0), right - 599.0f);
    EXPECT_FLOAT_EQ (history.shownX (0) - left, 600.0f);

    // Stepping width / length (30 s of 100 ms points drawn one step short of the left edge).
    history.setSpan (UI::LevelHistory::Span::recordedPoints, false);
    EXPECT_FLOAT_EQ (history.shownX (599), right);
    // The step is now 1199 / 1200 of a pixel, so 599 steps cover about 598.5 pixels and the oldest
    // point lies half a pixel further right than before.
    EXPECT_NEAR (history.shownX (0), right - 599.0f * 1199.0f / 1200.0f, 0.01f);
}

TEST (PeakTexts, OverMeansAboveFullScale)
{
    EXPECT_FALSE (UI::isOver (1.0f));
    EXPECT_TRUE (UI::isOver (1.0001f));
    EXPECT_FALSE (UI::isOver (std::nanf ("")));
}

TEST (PeakHold, APeakHoldsAndFallsByTheDecayPerTickUntilALargerOneArrives)
{
    UI::PeakHold hold;
    hold.update (0, 1.0f);

    // With no new peak the value is multiplied by 0.89 on each update, so how fast it falls
    // depends on how often update is called, not on a clock. Thirty ticks give 30 x -1.012 = -30.4
    // dB.
    for (int tick = 1; tick <= 30; ++tick)
    {
        hold.update (0, 0.0f);
        EXPECT_NEAR (hold[0], std::pow (0.89f, (float) tick), 1.0e-6f) << tick;
    }

    std::printf ("[ figures  ] a held peak falls %.2f dB per tick, %.1f dB in one second at 30 Hz\n",
                 -20.0 * std::log10 (0.89), -20.0 * std::log10 (std::pow (0.89, 30.0)));
    EXPECT_NEAR (20.0 * std::log10 (hold[0]), -30.4, 0.1);

    // The held value becomes the larger of the new peak and the decayed old one. 0.5 beats the
    // remaining 0.03 and is taken whole; then 0.4 loses to 0.5 x 0.89 = 0.445.
    hold.update (0, 0.5f);
    EXPECT_EQ (hold[0], 0.5f);
    hold.update (0, 0.4f);
    EXPECT_FLOAT_EQ (hold[0], 0.445f);

    // An infinite or NaN peak counts as 0. Once held, an infinity would never decay, as
    // multiplying it by 0.89 leaves it infinite.
    hold.update (1, std::numeric_limits<float>::infinity());
    hold.update (2, std::nanf (""));
    EXPECT_EQ (hold[1], 0.0f);
    EXPECT_EQ (hold[2], 0.0f);
    hold.update (7, 1.0f); // out of range: ignored

    hold.update (3, 0.7f);
    // The arguments are a first channel and a count, so (0, 2) looks at channels 0 and 1. A count
    // running past the last channel, as in (3, 5), is cut off there.
    EXPECT_FLOAT_EQ (hold.largest (0, 2), 0.445f);
    EXPECT_FLOAT_EQ (hold.largest (2, 2), 0.7f);
    EXPECT_FLOAT_EQ (hold.largest (3, 5), 0.7f);

    hold.clear();
    EXPECT_EQ (hold.largest (0, 4), 0.0f);

    UI::PeakHold fast (0.5f);
    fast.update (0, 1.0f);
    fast.update (0, 0.0f);
    EXPECT_EQ (fast[0], 0.5f);
}

TEST (PeakHold, TakingFromTheBusLeavesZeroBehind)
{
    Frame::AnalysisBus bus;
    UI::PeakHold hold;
    Frame::mergePeaks (bus, { 0.25f, 0.5f, 1.0f, 2.0f });

    // Taking a peak also resets it on the bus, so a peak is counted once. The second take finds 0
    // there and the held 2.0 decays to 1.78. It follows that two holds reading the same bus would
    // take peaks from each other.
    hold.takeFrom (bus);
    EXPECT_EQ (hold[0], 0.25f);
    EXPECT_EQ (hold[3], 2.0f);
    EXPECT_EQ (bus.peaks[3].load(), 0.0f);

    hold.takeFrom (bus);
    EXPECT_FLOAT_EQ (hold[3], 1.78f);
}

TEST (PeakMeterReadings, ColumnsReadTheLevelLabelAndOver)
{
    using Meter = UI::PeakMeter;
    const struct
    {
        float peak;
        int channel, channels;
        const char* text;
        const char* label;
        bool over;
        float level;
    } cases[] = {
        { 1.0f, 0, 2, "0.0", "L", false, 1.0f },
        { 1.01f, 1, 2, "0.1", "OVER", true, 1.0f },
        { 0.0f, 1, 2, "-inf", "R", false, 0.0f },
        { 0.1f, 0, 1, "-20.0", "Mono", false, 2.0f / 3.0f },
        { 0.001f, 0, 2, "-60.0", "L", false, 0.0f },
        { std::nanf (""), 0, 2, "-inf", "L", false, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto reading = Meter::readingOf (c.peak, c.channel, c.channels);
        EXPECT_EQ (reading.valueText, juce::String (c.text)) << c.peak;
        EXPECT_EQ (reading.label, juce::String (c.label)) << c.peak;
        EXPECT_EQ (reading.over, c.over) << c.peak;
        EXPECT_NEAR (reading.level, c.level, 1.0e-5f) << c.peak;
    }
}

TEST_F (Gui, PeakMeterPlacesOneBarPerChannel)
{
    // Levelpath's meter panel at its editor's minimum size.
    UI::PeakMeter meter ("Input");
    meter.setSize (192, 262);

    meter.setPeaks (0.5f, 0.25f, 2);
    // Two bars share 192 - 2 x 28 = 136 pixels: 60 each with a gap of 16 between them. A single
    // channel gets all 136.
    EXPECT_EQ (meter.barBounds (0), Rect (28, 60, 60, 116));
    EXPECT_EQ (meter.barBounds (1), Rect (104, 60, 60, 116));
    EXPECT_TRUE (meter.barBounds (2).isEmpty());

    meter.setPeaks (0.5f, 0.0f, 1);
    EXPECT_EQ (meter.barBounds (0), Rect (28, 60, 136, 116));
    EXPECT_TRUE (meter.barBounds (1).isEmpty());

    // Channel counts outside the range are accepted: none leaves no bars, and five still shows the
    // second one.
    meter.setPeaks (0.5f, 0.0f, 0);
    EXPECT_TRUE (meter.barBounds (0).isEmpty());
    meter.setPeaks (0.5f, 0.0f, 5);
    EXPECT_FALSE (meter.barBounds (1).isEmpty());

    meter.setSize (30, 40); // too small for anything but the title: nothing goes negative
    EXPECT_GE (meter.barBounds (0).getWidth(), 0);
    EXPECT_GE (meter.barBounds (0).getHeight(), 0);
}

TEST (Cards, ContentLiesInsideThePaddingAndBelowTheTitle)
{
    UI::Card titled ("Space", juce::Colours::violet);
    titled.setBounds ({ 30, 600, 376, 264 });
    // Padding of 12 goes off every side, then 28 for the title off the top: y = 600 + 12 + 28 =
    // 640 and height = 264 - 24 - 28 = 212. The card with an empty title loses the padding alone.
    EXPECT_EQ (titled.content(), Rect (42, 640, 352, 212));
    EXPECT_EQ (titled.titleBounds(), Rect (42, 612, 352, 24));

    UI::Card striped ("", juce::Colours::orange, UI::CardStyle::striped());
    striped.setBounds ({ 28, 700, 300, 231 });
    EXPECT_EQ (striped.content(), Rect (40, 712, 276, 207));

    // The style is a plain value, so changing this copy affects just the cards built from it.
    // Padding 14 and title space 20 put the content at y = 628 + 34 = 662.
    auto hushline = UI::CardStyle::titled();
    hushline.padding = 14;
    hushline.titleSpace = 20;
    UI::Card detection ("DETECTION", juce::Colours::orange, hushline);
    detection.setBounds ({ 30, 628, 505, 310 });
    EXPECT_EQ (detection.content(), Rect (44, 662, 477, 262));

    // Tiny cards never give negative sizes.
    titled.setBounds ({ 0, 0, 10, 30 });
    // Padding is limited to half the width, so x stops at 5. In height, 30 - 24 leaves 6, the
    // title space takes those 6, and the empty content ends up at y = 12 + 6 = 18.
    EXPECT_EQ (titled.content(), Rect (5, 18, 0, 0));
    UI::Card empty;
    EXPECT_TRUE (empty.content().isEmpty());
}

TEST (Cards, RowsTakeUpToTheirHeightOfWhatIsLeft)
{
    UI::RowStack rows ({ 10, 20, 100, 150 });
    EXPECT_EQ (rows.take (64), Rect (10, 20, 100, 64));
    rows.skip (6);
    EXPECT_EQ (rows.take (64), Rect (10, 90, 100, 64));
    // The stack ends at 20 + 150 = 170, so from 154 only 16 of the 64 are left. Later rows come
    // out empty at y = 170, and a negative request takes nothing and does not move the stack back
    // up.
    EXPECT_EQ (rows.take (64), Rect (10, 154, 100, 16));
    EXPECT_EQ (rows.take (64), Rect (10, 170, 100, 0));
    EXPECT_EQ (rows.take (-5), Rect (10, 170, 100, 0));

    juce::Component control;
    UI::RowStack more ({ 0, 0, 50, 100 });
    more.place (control, 30);
    EXPECT_EQ (control.getBounds(), Rect (0, 0, 50, 30));
    EXPECT_EQ (more.remaining(), Rect (0, 30, 50, 70));
}

TEST (Cards, ColumnsShareTheWidthAndTheLastTakesTheRest)
{
    // 1053 / 4 is 263 with 1 left over, and the last column takes that pixel so that the columns
    // meet the right edge.
    const auto four = UI::splitColumns<4> ({ 24, 500, 1053, 300 });
    EXPECT_EQ (four[0], Rect (24, 500, 263, 300));
    EXPECT_EQ (four[1], Rect (287, 500, 263, 300));
    EXPECT_EQ (four[2], Rect (550, 500, 263, 300));
    EXPECT_EQ (four[3], Rect (813, 500, 264, 300));

    const auto one = UI::splitColumns<1> ({ 0, 0, 7, 7 });
    EXPECT_EQ (one[0], Rect (0, 0, 7, 7));
    // 2 / 3 is 0, so the first two columns are empty and the last gets the full width.
    const auto narrow = UI::splitColumns<3> ({ 0, 0, 2, 7 });
    EXPECT_EQ (narrow[2], Rect (0, 0, 2, 7));
}

namespace
{
/** The shared views side by side, as an editor would place them. */
struct Gallery final : juce::Component
{
    Gallery()
    {
        for (auto* c : std::initializer_list<juce::Component*> { &spectrum, &history, &meter, &scope, &tiles[0], &tiles[1] })
            addAndMakeVisible (c);

        // The side borders of 24 around the plot at x = 1034 put the panel between 1010 and the
        // gallery's right edge at 1200, its left side in line with the tiles.
        scope.setPanel ({ 44, 24, 44, 24 });
        scope.setTexts ({ { .text = "Main vectorscope", .offset = -44, .height = 26, .justification = juce::Justification::centred },
                          { .text = "Correlation --", .edge = UI::PlotText::Edge::bottom, .offset = 9, .height = 35,
                            .justification = juce::Justification::centred } });
        tiles[0].setTitle ("Momentary");
        tiles[1].setTitle ("Integrated");

        history.setPanel ({ 12, 18, 12, 18 });
        history.setTexts ({ { .text = "Input / wet peak history | -90 ... +12 dBFS", .fontHeight = 13.0f } });
        history.setSeries ({ { .index = 0, .colour = juce::Colour (0xff808080), .thickness = 1.4f, .decibels = true },
                             { .index = 1, .colour = UI::paletteAccent, .thickness = 1.4f, .decibels = true } });
        history.setValueGrid ({ .values = {} });

        // Cards are not child components: paint draws them and resized gives them their bounds.
        // They are assigned before setSize because that call runs resized, and assigning a card
        // later would replace its bounds with empty ones.
        cards[0] = UI::Card ("Space", juce::Colour (0xffbf9afa));
        cards[1] = UI::Card ("", UI::paletteAccent, UI::CardStyle::striped());
        cards[2] = UI::Card ("Output", juce::Colour (0xff65d9ee), UI::CardStyle::barred());
        setSize (1200, 800);
    }

    void resized() override
    {
        spectrum.setPlotBounds ({ 60, 100, 700, 270 });
        meter.setBounds (830, 30, 170, 360);
        scope.setPlotBounds ({ 1034, 74, 142, 142 });
        tiles[0].setBounds (1010, 280, 180, 104);
        tiles[1].setBounds (1010, 400, 180, 104);
        history.setPlotBounds ({ 54, 540, 900, 60 });

        // The strip is 1200 - 48 = 1152 wide, so each column gets 384. Taking 6 off both sides
        // leaves cards of 372 with 12 between them.
        auto strip = getLocalBounds().removeFromBottom (160).reduced (24, 12);
        const auto columns = UI::splitColumns<3> (strip);

        for (size_t k = 0; k < cards.size(); ++k)
            cards[k].setBounds (columns[k].reduced (6, 0));
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (UI::paletteBackground);
        UI::paintHeader (g, "Gallery", getWidth());

        for (const auto& card : cards)
            card.paint (g);
    }

    SaturationLikeSpectrum spectrum;
    UI::LevelHistory history { 400, 2 };
    UI::PeakMeter meter { "Output" };
    UI::Vectorscope scope;
    std::array<UI::ReadingTile, 2> tiles;
    std::array<UI::Card, 3> cards;
};
}

TEST_F (Gui, SnapshotOfTheViewsFedWithADrumLikeLoopAndAVoiceLikeTone)
{
    Gallery gallery;
    gallery.spectrum.setSampleRate (48000.0);
    UI::PeakHold hold;
    const auto rate = 48000.0;
    Frame::SpanCorrelation correlation;
    correlation.prepare (Frame::SpanCorrelation::spanFor (rate));
    const auto perPoint = UI::LevelHistory::samplesPerPoint (rate);

    // 60 ticks of 1600 samples are 96000 samples, or two seconds at 48 kHz. That makes 96000 / 240
    // = 400 history points, exactly the gallery's ring, which the count check below relies on.
    for (int tick = 0; tick < 60; ++tick)
    {
        std::array<float, 4> peaks {};

        for (int i = 0; i < 1600; ++i)
        {
            const auto n = tick * 1600 + i;
            const auto beat = std::fmod (n / rate, 0.5);
            // A 60 Hz burst restarts every half second and dies away within it, while the voice is
            // a steady 220 Hz with its octave at half strength.
            const auto kick = (float) (std::exp (-beat * 30.0) * std::sin (twoPi * 60.0 * beat));
            const auto voice = 0.2f * (float) (std::sin (twoPi * 220.0 * n / rate) + 0.5 * std::sin (twoPi * 440.0 * n / rate));
            const auto dry = 0.7f * kick + voice;
            // tanh is an odd function, so a tone gains odd harmonics: 220 Hz brings 3 x 220 = 660
            // Hz, which the input does not contain as a steady tone.
            const auto wet = std::tanh (1.5f * dry);

            gallery.spectrum.analyser().push ({ dry, dry, wet, wet, wet - dry, wet - dry });
            // The right channel is mostly a scaled copy of the left, so the correlation must come
            // out close to 1. The scope and the correlation get the same pair.
            gallery.scope.push (wet, 0.8f * wet + 0.1f * voice);
            correlation.add (wet, 0.8f * wet + 0.1f * voice);
            gallery.history.gatherPeaks ({ dry, wet - dry }, perPoint);
            // Channels 0 and 1 hold the input's peak, 2 and 3 the output's. The array starts from
            // zero in each tick, so the hold sees the peak of that tick alone and does the
            // decaying itself.
            peaks = { std::max (peaks[0], std::abs (dry)), std::max (peaks[1], std::abs (dry)), std::max (peaks[2], std::abs (wet)),
                      std::max (peaks[3], std::abs (wet)) };
        }

        // One analysis per tick, and 1600 / 48000 is the 1/30 s passed in, so the smoothing runs
        // at the signal's own speed.
        gallery.spectrum.analyser().analyse (1.0 / 30.0);

        for (int k = 0; k < 4; ++k)
            hold.update (k, peaks[(size_t) k]);
    }

    // Starts at channel 2 and takes two, so the meter titled Output shows the output's peaks.
    gallery.meter.setPeaks (hold, 2, 2);
    gallery.scope.setText (1, "Correlation " + juce::String (correlation.result(), 2));
    gallery.tiles[0].setReading ("-14.2 LUFS");
    gallery.tiles[0].setNote ("Max -12.9");
    gallery.tiles[1].setReading ("-16.5 LUFS");
    gallery.tiles[1].setNotes ("-18.0 to -14.0 LUFS", UI::paletteText, "In range", UI::paletteAccent);
    EXPECT_GT (correlation.result(), 0.9f);
    EXPECT_EQ (gallery.history.count(), 400);
    EXPECT_GT (gallery.spectrum.levelAt (0, 220.0), -20.0f);
    EXPECT_GT (gallery.spectrum.levelAt (2, 660.0), gallery.spectrum.levelAt (0, 660.0)); // the shaper adds the third harmonic

    std::printf ("[ figures  ] drum and voice: input reads %.1f dB at 220 Hz, the difference %.1f dB at 660 Hz; output peak %s dBFS\n",
                 gallery.spectrum.levelAt (0, 220.0), gallery.spectrum.levelAt (2, 660.0), Frame::peakText (hold[2]).toRawUTF8());

    TestSupport::writeSnapshot (gallery, "FrameViews");
}

namespace
{
/** A history with a target band behind its curve and a marker over it, as a derived view draws them. */
struct BandedHistory final : UI::LevelHistory
{
    BandedHistory() : UI::LevelHistory (300, 1) {}

    void paintBehind (juce::Graphics& g, juce::Rectangle<float> plot) override
    {
        behind = plot;
        g.setColour (juce::Colours::red);
        // withY moves the rectangle and withBottom then sets its lower edge without moving the
        // top, so the order matters. -14 is higher on screen than -18 and is therefore the top of
        // the band.
        g.fillRect (plot.withY (valueAxis().yOf (-14.0f, plot)).withBottom (valueAxis().yOf (-18.0f, plot)));
    }

    void paintOverlay (juce::Graphics& g, juce::Rectangle<float> plot) override
    {
        overlays++;
        g.setColour (juce::Colours::blue);
        g.fillRect (plot.withWidth (2.0f).withX (plot.getRight() - 2.0f));
        g.fillRect (plot.expanded (40.0f).withWidth (2.0f)); // outside the plot: clipped away
        g.fillRect (plot.getX() - 6.0f, plot.getY(), 2.0f, 10.0f); // beside the plot, inside the panel
    }

    juce::Rectangle<float> behind;
    int overlays = 0;
};
}

TEST_F (Gui, DerivedViewsDrawBehindAndOverTheirContentsInsideThePlot)
{
    BandedHistory history;
    // 60 dB over 120 pixels is 2 pixels per dB. With the panel's 10 pixels above, -14 dB lies at y
    // = 38, the curve's -16 at 42 and -18 at 46.
    history.setValueAxis ({ -60.0f, 0.0f });
    history.setPanel ({ 10, 10, 10, 10 });
    history.setPlotBounds ({ 10, 10, 300, 120 });
    history.setSpan (UI::LevelHistory::Span::recordedPoints, false);

    // 100 points at one pixel each, ending at the right edge, start near x = 211. At x = 20 the
    // band is therefore seen without the curve on top of it, although y = 42 is the curve's own
    // height.
    for (int i = 0; i < 100; ++i)
        history.push ({ -16.0f });

    // The snapshot paints at once, so the overlay count and the stored plot rectangle can be
    // checked straight after it.
    const auto image = history.createComponentSnapshot (history.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (history.overlays, 1);
    EXPECT_EQ (history.behind, history.plotArea());
    EXPECT_EQ (image.getPixelAt (20, 42), juce::Colours::red);            // the band (-14 .. -18), left of the curve
    EXPECT_EQ (image.getPixelAt (10 + 299, 10 + 5), juce::Colours::blue); // the marker at the right edge
    EXPECT_NE (image.getPixelAt (5, 60), juce::Colours::blue);            // nothing outside the plot
    EXPECT_EQ (image.getPixelAt (5, 60), UI::palettePanel);
    // This pixel is inside the small bar drawn 6 pixels left of the plot, at x 4 to 6 and y 10 to
    // 20, so seeing the panel here proves the clipping. The next test reads the same pixel with
    // clipping off and finds blue.
    EXPECT_EQ (image.getPixelAt (5, 15), UI::palettePanel);
}

TEST_F (Gui, ViewsWithoutClippingDrawOverThePlotsEdges)
{
    BandedHistory history;
    history.setPanel ({ 10, 10, 10, 10 });
    history.setPlotBounds ({ 10, 10, 300, 120 });
    history.setClipsToPlot (false);

    // The bar 6 pixels left of the plot lies on the panel; the one 40 pixels left lies beyond the view.
    const auto image = history.createComponentSnapshot (history.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (image.getPixelAt (5, 15), juce::Colours::blue);
    EXPECT_EQ (image.getPixelAt (5, 60), UI::palettePanel);
    EXPECT_EQ (image.getPixelAt (10 + 299, 10 + 5), juce::Colours::blue);
}

TEST (PlotGrid, LinesAndLabelsSnapAsAskedAndLabelsTakeTheirDecimals)
{
    // The using declarations make the base's helpers public in this struct. They are called
    // without an object, so no Probe is ever created.
    struct Probe : UI::PlotView
    {
        using UI::PlotView::gridNumberText;
        using UI::PlotView::snapped;
        using UI::PlotView::lineSnapped;
        void paintPlot (juce::Graphics&, juce::Rectangle<float>) override {}
    };

    using Snap = UI::GridLabels::Snap;
    const struct { float position; Snap snap; float expected; } cases[] = {
        { 102.67f, Snap::nearest, 103.0f }, { 102.67f, Snap::down, 102.0f }, { 102.37f, Snap::up, 103.0f },
        { 102.0f, Snap::up, 102.0f },       { -3.5f, Snap::down, -4.0f },    { 7.5f, Snap::nearest, 8.0f },
        { 102.67f, Snap::exact, 102.67f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Probe::snapped (c.position, c.snap), c.expected) << c.position;

    // Lines come out as whole pixels even with Snap::exact, where 102.67 is rounded to 103; a
    // label with the same setting keeps its fraction.
    EXPECT_EQ (Probe::lineSnapped (102.67f, Snap::exact), 103) << "lines lie on whole pixels";

    EXPECT_EQ (Probe::gridNumberText (-90.0), "-90");
    // Without a count of decimals the text shows a fraction only where the value has one. With a
    // count it is fixed, so 1.0 keeps its zero and -1.26 is rounded to -1.3.
    EXPECT_EQ (Probe::gridNumberText (2.5), "2.5");
    EXPECT_EQ (Probe::gridNumberText (1.0, 1), "1.0");
    EXPECT_EQ (Probe::gridNumberText (-1.26, 1), "-1.3");
}

TEST (ReadingTexts, NoReadingSilenceAndValues)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    EXPECT_EQ (UI::readingText (nan), "--");
    EXPECT_EQ (UI::readingText (-inf), "-inf");
    // Infinity of either sign reads as silence; only NaN means that there is no reading. The
    // optional argument is the number of decimals, one by default.
    EXPECT_EQ (UI::readingText (inf, 2), "-inf");
    EXPECT_EQ (UI::readingText (-18.04f), "-18.0");
    EXPECT_EQ (UI::readingText (-250.0f), "-250.0") << "finite readings are never floored";
    EXPECT_EQ (UI::readingText (0.123f, 2), "0.12");
}

TEST_F (Gui, VectorscopePutsMidUpAndSideAcrossAndHidesItsDots)
{
    UI::Vectorscope scope;
    scope.setPlotBounds ({ 0, 0, 200, 100 });
    const auto centre = scope.plotArea().getCentre();

    // Radius 0.4 x 100: full-scale mono reaches 80 pixels up, full-scale side 80 across.
    EXPECT_EQ (scope.dotCentre (0.0f, 0.0f), centre);
    EXPECT_EQ (scope.dotCentre (1.0f, 1.0f), centre.translated (0.0f, -80.0f));
    EXPECT_EQ (scope.dotCentre (1.0f, -1.0f), centre.translated (80.0f, 0.0f));
    // With a radius of 40 a dot lies (L - R) x 40 across and (L + R) x 40 up: 0 and 0.5 give -20
    // and 20, and y is negative because screen y grows downwards. Positions are not limited to the
    // plot, as 80 up is more than its half height of 50.
    EXPECT_EQ (scope.dotCentre (0.0f, 0.5f), centre.translated (-20.0f, -20.0f));
    scope.setScale (0.42f, UI::paletteAccent.withAlpha (0.55f));
    EXPECT_NEAR (scope.dotCentre (1.0f, 1.0f).y, centre.y - 84.0f, 1.0e-4f);

    EXPECT_TRUE (scope.dotsVisible());
    scope.setDotsVisible (false);
    EXPECT_FALSE (scope.dotsVisible());
}

TEST_F (Gui, ReadingTilesScaleTheReadingAndShowOneNoteOrTwoLines)
{
    UI::ReadingTile tile;
    tile.setSize (134, 104);
    // The reading's height follows the width, 134 / 6.7 = 20, until it reaches 29. At 400 wide it
    // would be 59.7 and is held there.
    EXPECT_NEAR (tile.readingFontHeight(), 134.0f / 6.7f, 1.0e-4f);
    tile.setSize (400, 104);
    EXPECT_EQ (tile.readingFontHeight(), 29.0f);

    tile.setTitle ("Integrated");
    tile.setReading ("-- LUFS");
    tile.setNote ("I - ref -- LU");
    EXPECT_EQ (tile.getNoteText(), "I - ref -- LU");

    // One note and two lines share the same place: each call replaces what the other had set,
    // while the title and reading stay as they were.
    tile.setNotes ("-18.0 to -14.0 LUFS", UI::paletteText, "Delta -0.6 LU below", juce::Colour (0xffe6bc77));
    EXPECT_EQ (tile.getNoteText(), "-18.0 to -14.0 LUFS\nDelta -0.6 LU below");
    tile.setNote ("Max -12.0");
    EXPECT_EQ (tile.getNoteText(), "Max -12.0");
    EXPECT_EQ (tile.getTitle(), "Integrated");
    EXPECT_EQ (tile.getReading(), "-- LUFS");
}

TEST (Header, TheProductNameIsFollowedByTheMakerOnce)
{
    EXPECT_EQ (UI::headerText ("Reverb"), "Reverb (Velmora)");
    // A name that already ends with the suffix is returned unchanged, so passing a finished header
    // text through again does no harm. An empty name still gets the suffix, with its leading
    // space.
    EXPECT_EQ (UI::headerText ("Reverb (Velmora)"), "Reverb (Velmora)");
    EXPECT_EQ (UI::headerText (""), " (Velmora)");
}
