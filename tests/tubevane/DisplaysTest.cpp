// The page's displays: the circuit strip's cards, the guides' curves, the plots (with the cabinet
// spectrum computed once per response) and the impulse-response browser.

#include "EditorFixtures.h"
#include "TubevaneTestSupport.h"

#include <cmath>
#include <complex>

using namespace Tubevane;
using namespace TubevaneTest;

namespace
{
juce::StringArray labelsOf (const std::vector<TVUI::CircuitStrip::Card>& cards)
{
    juce::StringArray labels;

    for (const auto& card : cards)
        labels.add (card.label);

    return labels;
}

/** True when any pixel of a rectangle of the image has the colour. */
bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) == colour)
                return true;

    return false;
}

/** True when a colour's hue lies within a tolerance (degrees) of another's. */
bool hueNear (juce::Colour a, juce::Colour b, float degrees = 12.0f)
{
    const auto d = std::abs (a.getHue() - b.getHue()) * 360.0f;
    return std::min (d, 360.0f - d) <= degrees;
}
}

TEST (TubevaneCircuitStrip, CardsFollowTopologyAndToneStackPosition)
{
    const std::vector<std::tuple<int, int, const char*>> cases {
        { 0, 1, "Coupling|Gain 1|Tone Stack|Gain 2|Phase Inverter|Power|Transformer" },
        { 0, 0, "Coupling|Gain 1|Tone Stack|Gain 2|Phase Inverter|Power|Transformer" },
        { 0, 2, "Coupling|Gain 1|Gain 2|Tone Stack|Phase Inverter|Power|Transformer" },
        { 2, 0, "Coupling|Gain 1|Tone Stack|Gain 2|Gain 3|Gain 4|Phase Inverter|Power|Transformer" },
        { 2, 1, "Coupling|Gain 1|Gain 2|Tone Stack|Gain 3|Gain 4|Phase Inverter|Power|Transformer" },
        { 5, 1, "Coupling|Gain 1|Gain 2|Gain 3|Tone Stack|Gain 4|Gain 5|Gain 6|Phase Inverter|Power|Transformer" },
        { 3, 2, "Coupling|Gain 1|Gain 2|Gain 3|Gain 4|Gain 5|Tone Stack|Phase Inverter|Power|Transformer" },
        { 1, 1, "Coupling|Gain 1|Tone Stack|Gain 2|Gain 3|Phase Inverter|Power|Transformer" },
    };

    for (const auto& [topology, position, expected] : cases)
        EXPECT_EQ (labelsOf (TVUI::CircuitStrip::cardsFor (topology, position)).joinIntoString ("|"), expected) << topology << " " << position;

    const auto cards = TVUI::CircuitStrip::cardsFor (0, 1);
    EXPECT_EQ (cards[0].colour, TVUI::skyBlue);
    EXPECT_EQ (cards[1].colour, TVUI::preampRed);
    EXPECT_EQ (cards[2].colour, TVUI::accentTeal);
    EXPECT_EQ (cards[5].colour, TVUI::powerAmber);
    EXPECT_EQ (cards[6].colour, TVUI::transformerLilac);

    // As painted: each card's outline in its colour, at the card's place.
    juce::ScopedJuceInitialiser_GUI gui;
    TVUI::CircuitStrip strip;
    strip.stripValues[Row::topology] = 0.0f;
    strip.stripValues[Row::position] = 1.0f;
    strip.setSize (1752, 122);
    const auto image = picture (strip);
    const auto cw = (1752.0f - 36.0f - 6.0f * 25.0f) / 7.0f;

    for (size_t i = 0; i < cards.size(); ++i)
    {
        const auto top = image.getPixelAt ((int) (18.0f + (float) i * (cw + 25.0f) + cw / 2.0f), 36);
        EXPECT_TRUE (hueNear (top, cards[i].colour)) << i << " " << top.toString();
    }
}

TEST (TubevaneGuides, CurvesFollowTheRigAndSmallGuidesDrawOnlyTheirTitle)
{
    auto values = defaultRigSnapshot();
    values[Row::resonance] = 10.0f;
    values[Row::feedback] = 40.0f;
    values[Row::resHz] = 100.0f;
    values[Row::topology] = 3.0f;

    // Load resonance: a peak of resonance x 0.7 x (1 - feedback x 0.0015 x 0.5) dB at the anchor.
    const int pw = 1000;
    const auto column = (int) std::lround (std::log (100.0 / 20.0) / std::log (50.0) * (pw - 1));
    EXPECT_NEAR (TVUI::Guide::curveValue (0, values, column, pw), 7.0 * (1.0 - 40.0 * 0.0015 * 0.5), 0.01);
    EXPECT_NEAR (TVUI::Guide::curveValue (0, values, 0, pw), 0.0, 0.5);
    values[Row::topology] = 1.0f;
    EXPECT_NEAR (TVUI::Guide::curveValue (0, values, column, pw), 7.0 * (1.0 - 40.0 * 0.0015 * 0.25), 0.01);

    // Supply recovery: starts at 1 - depth and returns towards 1 with the recovery time.
    values[Row::sag] = 50.0f;
    values[Row::supply] = 1.0f;
    values[Row::recovery] = 100.0f;
    EXPECT_NEAR (TVUI::Guide::curveValue (1, values, 0, pw), 1.0 - 50.0 * 0.006 * 1.35, 1.0e-9);
    EXPECT_NEAR (TVUI::Guide::curveValue (1, values, pw - 1, pw), 1.0 - 0.405 * std::exp (-5.0), 1.0e-9);
    values[Row::sag] = 100.0f;
    EXPECT_NEAR (TVUI::Guide::curveValue (1, values, 0, pw), 1.0 - 0.65, 1.0e-9); // depth at most 0.65

    ProcessorRig rig;
    TVUI::Guide guide (rig.p(), 0);
    EXPECT_EQ (guide.getName(), "Load resonance schematic");
    const juce::Colour plotFill (0xff11171c);

    guide.setSize (79, 200);
    EXPECT_FALSE (anyPixel (picture (guide), { 36, 38, 7, 100 }, plotFill));
    guide.setSize (80, 200);
    EXPECT_TRUE (anyPixel (picture (guide), { 36, 38, 7, 100 }, plotFill));
    guide.setSize (300, 97);
    EXPECT_FALSE (anyPixel (picture (guide), { 36, 38, 200, 7 }, plotFill));
}

TEST (TubevanePlots, TheEqualiserCurveIsFlatWhileBypassedAndSmallPlotsStayEmpty)
{
    auto values = defaultRigSnapshot();
    values[Row::eq31 + 5] = 9.0f; // 1 kHz
    values[Row::eqBypass] = 1.0f;

    for (double hz : { 20.0, 1000.0, 18000.0 })
        EXPECT_EQ (TVUI::Plot::equaliserDb (values, 48000.0, hz), 0.0);

    values[Row::eqBypass] = 0.0f;
    EXPECT_NEAR (TVUI::Plot::equaliserDb (values, 48000.0, 1000.0), 9.0, 0.3);
    EXPECT_NEAR (TVUI::Plot::equaliserDb (values, 48000.0, 20.0), 0.0, 0.1);

    // Neighbouring bands add up, and the curve never leaves the plot's +-24 dB.
    for (size_t band = 0; band < 10; ++band)
        values[Row::eq31 + band] = 12.0f;

    EXPECT_GT (TVUI::Plot::equaliserDb (values, 48000.0, 1000.0), 15.0);

    for (double hz = 20.0; hz < 20000.0; hz *= 1.1)
    {
        EXPECT_GT (TVUI::Plot::equaliserDb (values, 48000.0, hz), 0.0) << hz;
        EXPECT_LE (TVUI::Plot::equaliserDb (values, 48000.0, hz), 24.0) << hz;
    }

    ProcessorRig rig (48000.0, false); // no cabinet: the impulse plot draws a grid and no curve
    TVUI::Plot plot (rig.p(), TVUI::Plot::impulse);
    const juce::Colour grid (0xff344048);

    for (const auto& [w, h, drawn] : { std::tuple { 88, 200, false }, std::tuple { 89, 200, true }, std::tuple { 300, 60, false }, std::tuple { 300, 61, true } })
    {
        plot.setSize (w, h);
        EXPECT_EQ (picture (plot).getPixelAt (44, 30) == grid, drawn) << w << "x" << h;
    }
}

TEST (TubevanePlots, TheCabinetSpectrumIsComputedOncePerResponse)
{
    EXPECT_EQ (TVUI::Plot::spectrumOrder (1), 1);
    EXPECT_EQ (TVUI::Plot::spectrumOrder (2), 1);
    EXPECT_EQ (TVUI::Plot::spectrumOrder (3), 2);
    EXPECT_EQ (TVUI::Plot::spectrumOrder (4800), 13);
    EXPECT_EQ (TVUI::Plot::spectrumOrder (768000), 20); // 2 s at 384 kHz
    EXPECT_EQ (TVUI::Plot::spectrumOrder (1 << 22), 20);

    ProcessorRig rig;
    const auto loadIr = [&] (int frames, const SampleFunction& sample, const char* name) {
        rig.processor->requestLoadIr (rig.home->temp.write (name, wavBytes (1, 48000.0, frames, sample)));
        rig.processor->waitForJobs();
        return rig.processor->getCurrentIr();
    };

    TVUI::Plot plot (rig.p(), TVUI::Plot::cabinet);
    plot.setSize (600, 300);

    // A one-sample response: a transform of two points, flat at the sample's level.
    const auto single = loadIr (1, [] (int, int) { return 0.5f; }, "one.wav");
    ASSERT_NE (single, nullptr);
    picture (plot);
    EXPECT_EQ (plot.fftSize, 2);
    EXPECT_EQ (plot.spectrumHash, single->sha256);
    ASSERT_EQ (plot.spectrum.size(), 2u);
    EXPECT_NEAR (plot.spectrum[0], 0.5f, 1.0e-4f);
    EXPECT_NEAR (plot.spectrum[1], 0.5f, 1.0e-4f);

    // The next paint of the same response reuses the spectrum.
    plot.spectrum[0] = 123.0f;
    picture (plot);
    EXPECT_EQ (plot.spectrum[0], 123.0f);

    const auto longer = loadIr (3000, decayingNoise(), "noise.wav");
    picture (plot);
    EXPECT_EQ (plot.fftSize, 4096);
    EXPECT_EQ (plot.spectrumHash, longer->sha256);

    // The magnitude of each bin is that of the zero-padded left channel.
    const auto& left = longer->channelSamples[0];
    for (const int bin : { 0, 17, 1000, 2048 })
    {
        std::complex<double> sum;

        for (size_t n = 0; n < left.size(); ++n)
            sum += (double) left[n] * std::polar (1.0, -juce::MathConstants<double>::twoPi * bin * (double) n / 4096.0);

        EXPECT_NEAR (plot.spectrum[(size_t) bin], std::abs (sum), 1.0e-3 * (1.0 + std::abs (sum))) << bin;
    }

    // Without a response the plots say so and draw no curve.
    rig.processor->requestClearIr();
    rig.processor->waitForJobs();
    TVUI::Plot impulse (rig.p(), TVUI::Plot::impulse);
    impulse.setSize (600, 300);
    EXPECT_FALSE (anyPixel (picture (impulse), { 44, 30, 512, 240 }, TVUI::accentTeal));
}

TEST (TubevanePlots, APeakNormalisedCabinetSoundsAsLoudAsItIsDrawn)
{
    ProcessorRig rig;
    auto& p = rig.p();
    p.setParameterFromTable (Row::normalize, 1.0f);
    TVUI::Plot plot (p, TVUI::Plot::cabinet);
    plot.setSize (600, 300);

    // The factory cabinet's shape peaking at 1, and at 0.01 (-40 dB), as 32-bit float files.
    const auto& shape = p.getCurrentIr()->channelSamples;
    const auto frames = (int) shape[0].size();
    auto peak = 0.0f;

    for (const auto& channel : shape)
        for (const auto x : channel)
            peak = std::max (peak, std::abs (x));

    const auto scaled = [&] (float level) { return [&shape, level, peak] (int c, int i) { return shape[(size_t) c][(size_t) i] * level / peak; }; };
    const auto full = rig.home->temp.write ("full.wav", wavBytes (2, 48000.0, frames, scaled (1.0f), 0));
    const auto quiet = rig.home->temp.write ("quiet.wav", wavBytes (2, 48000.0, frames, scaled (0.01f), 0));
    const auto silent = rig.home->temp.write ("silent.wav", wavBytes (2, 48000.0, frames, [] (int, int) { return 0.0f; }, 0));
    const auto chord = TubevaneTest::strum (48000.0, 0.5, 0.25f);

    // What the rig plays and draws with a cabinet: the cabinet faded in, then the chord from a reset.
    const auto playAndDraw = [&] (const juce::File& file, bool normalise) {
        p.requestLoadIr (file);
        p.setParameterFromTable (Row::normalize, normalise ? 1.0f : 0.0f);
        rig.settle();
        rig.run (4096);
        p.reset();
        juce::AudioBuffer<float> buffer (2, (int) chord.size());

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, chord.data(), (int) chord.size());

        for (int offset = 0; offset < buffer.getNumSamples(); offset += 512)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, offset, std::min (512, buffer.getNumSamples() - offset));
            p.processBlock (block, rig.midi);
        }

        return std::pair { std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples()), picture (plot) };
    };

    const auto [fullSound, fullPlot] = playAndDraw (full, true);
    const auto [quietSound, quietPlot] = playAndDraw (quiet, true);
    const auto [rawSound, rawPlot] = playAndDraw (quiet, false);
    const auto normalisedDb = TubevaneTest::db (TubevaneTest::rms (quietSound) / TubevaneTest::rms (rawSound));
    const auto differenceDb = TubevaneTest::db (TubevaneTest::rms ([&] {
        auto d = quietSound;
        for (size_t i = 0; i < d.size(); ++i)
            d[i] -= fullSound[i];
        return d;
    }()) / TubevaneTest::rms (fullSound));

    std::printf ("[ figures ] a cabinet peaking at 0.01 on a strummed chord: normalising lifts it %.2f dB; against the same cabinet "
                 "peaking at 1: %.1f dB apart\n", normalisedDb, differenceDb);
    EXPECT_NEAR (normalisedDb, 40.0, 0.01);
    EXPECT_LT (differenceDb, -100.0);

    // The plot draws both normalised cabinets alike (up to the edge smoothing of the curve), and
    // the quiet one 40 dB lower without normalising: plot and sound agree.
    const auto largestDifference = [] (const juce::Image& a, const juce::Image& b) {
        auto largest = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                for (const auto channel : { &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue })
                    largest = std::max (largest, std::abs ((int) (a.getPixelAt (x, y).*channel)() - (int) (b.getPixelAt (x, y).*channel)()));

        return largest;
    };

    EXPECT_LE (largestDifference (fullPlot, quietPlot), 2);
    EXPECT_GT (largestDifference (fullPlot, rawPlot), 100);

    // A response of zeros cannot be normalised: the cabinet is silent, finite, and says so.
    const auto [silentSound, silentPlot] = playAndDraw (silent, true);
    EXPECT_EQ (p.getStatusText(), juce::String ("Silent IR: silent.wav - processed rig muted"));
    EXPECT_TRUE (std::all_of (silentSound.begin(), silentSound.end(), [] (float x) { return x == 0.0f; }));
}

TEST (TubevaneIrBrowser, ListsOnlyUsableCabinetsAndFollowsTheLoadedFile)
{
    EditorRig rig;
    auto& editor = rig.open();
    auto& list = editor.irBrowser;
    EXPECT_EQ (list.scanThread.getThreadName(), "Tubevane IR browser");
    EXPECT_TRUE (list.scanThread.isThreadRunning());
    EXPECT_EQ (list.caption.getText(), "Cabinet files");
    EXPECT_EQ (list.getNumRows(), 0);
    EXPECT_EQ (list.listBox.getRowHeight(), 26);

    // Nothing is scanned until the IR Loader page is shown.
    rig.tick();
    EXPECT_EQ (list.currentFolder, "");

    // A folder of unusable files lists nothing.
    const auto junk = rig.home->temp.folder.getChildFile ("junk");
    rig.home->temp.write ("junk/long.wav", wavBytes (1, 8000.0, 24000, decayingNoise()));
    rig.home->temp.write ("junk/three.wav", wavBytes (3, 48000.0, 100, decayingNoise()));
    junk.getChildFile ("notes.txt").replaceWithText ("not a cabinet");
    list.syncToFile (junk.getChildFile ("long.wav"), false);
    ASSERT_TRUE (finishScan (list));
    EXPECT_EQ (list.caption.getText(), "junk");
    EXPECT_EQ (list.caption.getTooltip(), junk.getFullPathName());
    EXPECT_EQ (list.getNumRows(), 0);

    // The factory folder: seven rows, the loaded cabinet selected and highlighted.
    click (editor.tabButtons[2]);
    rig.tick();
    ASSERT_TRUE (finishScan (list));
    ASSERT_EQ (list.getNumRows(), 7);
    const auto loaded = rig.processor->getIrSourceFile();
    const auto loadedRow = list.listBox.getSelectedRow();
    ASSERT_GE (loadedRow, 0);
    EXPECT_EQ (list.contents.getFile (loadedRow), loaded);
    EXPECT_FALSE (list.pendingSelect);

    // Clicking the loaded row does nothing; another row loads its file and the highlight follows.
    int reads = 0;
    rig.processor->irFileReader = [&reads] (const juce::File& file, juce::String& error, const TV::StopCheck& stop) {
        ++reads;
        return TV::readIrFile (file, error, stop);
    };
    list.listBoxItemClicked (loadedRow, mouseEvent (list.listBox, {}, {}));
    rig.processor->waitForJobs();
    EXPECT_EQ (reads, 0);
    const auto other = loadedRow == 0 ? 1 : 0;
    list.listBoxItemClicked (other, mouseEvent (list.listBox, {}, {}));
    rig.tick();
    EXPECT_EQ (rig.processor->getIrSourceFile(), list.contents.getFile (other));
    EXPECT_EQ (list.listBox.getSelectedRow(), other);

    // Enter loads the selected row.
    list.listBox.selectRow (loadedRow);
    list.returnKeyPressed (loadedRow);
    rig.tick();
    EXPECT_EQ (rig.processor->getIrSourceFile(), loaded);

    // A cabinet that is known but missing shows its folder with nothing highlighted.
    loaded.moveFileTo (loaded.getSiblingFile ("moved.txt"));
    auto document = rig.saveDocument();

    for (const auto* key : { "ir", "irName", "irHash" })
        document.getDynamicObject()->removeProperty (key);

    rig.load (document);
    rig.tick();
    ASSERT_EQ (rig.processor->getCurrentIr(), nullptr);
    EXPECT_EQ (list.currentFolder, rig.home->factory.getFullPathName());
    EXPECT_EQ (list.currentFile, "");
    EXPECT_EQ (list.listBox.getNumSelectedRows(), 0);
}

TEST (TubevaneIrBrowser, TheLoadedRowIsSelectedWhenTheScanListsItEvenLate)
{
    EditorRig rig;
    rig.open();
    auto& list = rig.e().irBrowser;
    const auto a = rig.home->temp.write ("cabs/A.wav", wavBytes (1, 48000.0, 500, decayingNoise (1)));
    const auto b = a.getSiblingFile ("B.wav");

    // The loaded file is not listed yet: it stays pending.
    list.syncToFile (b, true);
    ASSERT_TRUE (finishScan (list));
    EXPECT_EQ (list.getNumRows(), 1);
    EXPECT_EQ (list.listBox.getNumSelectedRows(), 0);
    EXPECT_TRUE (list.pendingSelect);

    // A later scan lists it and selects it.
    rig.home->temp.write ("cabs/B.wav", wavBytes (2, 44100.0, 500, decayingNoise (2)));
    list.contents.refresh();
    ASSERT_TRUE (finishScan (list));
    ASSERT_EQ (list.getNumRows(), 2);
    EXPECT_EQ (list.contents.getFile (list.listBox.getSelectedRow()), b);
    EXPECT_FALSE (list.pendingSelect);

    // The same file again changes nothing; another file of the folder moves the selection.
    list.syncToFile (b, true);
    EXPECT_EQ (list.contents.getFile (list.listBox.getSelectedRow()), b);
    list.syncToFile (a, true);
    EXPECT_EQ (list.contents.getFile (list.listBox.getSelectedRow()), a);

    // Another folder replaces the rows once its scan reports.
    const auto c = rig.home->temp.write ("other/C.wav", wavBytes (1, 96000.0, 500, decayingNoise (3)));
    list.syncToFile (c, true);
    EXPECT_EQ (list.caption.getText(), "other");
    ASSERT_TRUE (finishScan (list));
    ASSERT_EQ (list.getNumRows(), 1);
    EXPECT_EQ (list.listBox.getSelectedRow(), 0);
}

TEST (TubevaneIrBrowser, AResponseRestoredWithoutAFileShowsAnEmptyList)
{
    EditorRig rig;
    auto document = rig.saveDocument();
    document.getDynamicObject()->setProperty ("irSource", "");
    document.getDynamicObject()->setProperty ("tab", 2);
    rig.load (document);
    ASSERT_NE (rig.processor->getCurrentIr(), nullptr);
    ASSERT_EQ (rig.processor->getIrSourceFile(), juce::File());

    auto& editor = rig.open();
    EXPECT_EQ (editor.currentTab, 2);
    rig.tick();
    ASSERT_TRUE (finishScan (editor.irBrowser));
    EXPECT_EQ (editor.irBrowser.caption.getText(), "Cabinet files");
    EXPECT_EQ (editor.irBrowser.getNumRows(), 0);
    EXPECT_FALSE (editor.nextIrButton.isEnabled());
}
