/*
 * Exercises the spectrum display and its four draggable source boundaries without opening a
 * window. Audio frames are pushed into the processor's bus by hand and drained by the graph, while
 * mouse and key events are passed straight to its handlers. The results are read back from the
 * graph and from the processor's parameters. Edge 0 is bottom.low and edge 3 is air.high, and
 * pixel positions follow from the fixed 1000 by 500 size.
 */
#include "effects/saturation/glintforge/Processor.h"
#include "effects/saturation/glintforge/SpectrumGraph.h"
#include "EditorRig.h"
#include "GestureLog.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Glintforge;

namespace
{
// The rig is a base class and the graph a member, so the processor is built before the graph and
// destroyed after it. The graph can therefore use its processor reference in its destructor.
struct GraphFixture : ::testing::Test, TestSupport::PreparedRig<ExciterProcessor>
{
    // Held by pointer so that a test can destroy the graph in the middle of a drag.
    std::unique_ptr<SpectrumGraph> graph;

    GraphFixture()
    {
        graph = std::make_unique<SpectrumGraph> (*processor);
        graph->setBounds (0, 0, 1000, 500);
    }

    /** Queues frames whose input and output carry a sine on both channels. */
    void pushSine (int count, double hz, float amplitude, int offset = 0)
    {
        auto& bus = processor->bus();

        for (int i = 0; i < count; ++i)
        {
            // The phase counts from offset, so passing the number of frames already pushed
            // continues the sine without a jump.
            const auto v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (offset + i) / 48000.0);
            // The last four values stay at zero, which is why trace 2 remains at the floor in the
            // spectrum test.
            bus.pushFrame ({ v, v, v, v, 0.0f, 0.0f, 0.0f, 0.0f });
        }
    }

    juce::MouseEvent mouseAt (float x, float y) { return TestSupport::mouseAt (*graph, { x, y }); }
};

using GestureLog = TestSupport::GestureCount;
}

TEST (GlintforgeTexts, FrequenciesReadInHertzOrKilohertz)
{
    EXPECT_EQ (formatFrequency (40.0f), "40.0 Hz");
    // Hertz keep one decimal and kilohertz two, rounded: 12345 Hz is 12.345 kHz and reads 12.35.
    EXPECT_EQ (formatFrequency (424.264f), "424.3 Hz");
    EXPECT_EQ (formatFrequency (4000.0f), "4.00 kHz");
    EXPECT_EQ (formatFrequency (12345.0f), "12.35 kHz");
}

TEST_F (GraphFixture, ThePlotLeavesRoomForTheLegendLabelsAndHandles)
{
    // In a 1000 by 500 graph this leaves 22 pixels on the left, 70 on the right, 54 above and 46
    // below.
    EXPECT_EQ (graph->plotArea(), juce::Rectangle<float> (22.0f, 54.0f, 908.0f, 400.0f));
    EXPECT_EQ (graph->frequencyToX (20.0f), 22.0f);
    // Frequencies outside 20 Hz to 20 kHz are held at the ends of the axis, and so are positions
    // outside the plot.
    EXPECT_EQ (graph->frequencyToX (5.0f), 22.0f);
    EXPECT_NEAR (graph->frequencyToX (20000.0f), 930.0f, 1e-3f);
    EXPECT_NEAR (graph->xToFrequency (graph->frequencyToX (1234.0f)), 1234.0f, 0.01f);
    EXPECT_EQ (graph->xToFrequency (-50.0f), 20.0f);
    EXPECT_NEAR (graph->xToFrequency (5000.0f), 20000.0f, 0.01f);
    EXPECT_TRUE (graph->getWantsKeyboardFocus());
    EXPECT_EQ (graph->getTitle(), "Source boundaries");
}

TEST_F (GraphFixture, AFullScaleSineReadsNear0dBFSAtItsBinAndSilenceDecaysByAQuarterPerAnalysis)
{
    // Bin 43 of 2048 at 48 kHz: 1007.8 Hz.
    const auto hz = 43.0 * 48000.0 / 2048.0;
    // The sine lies exactly on a bin, so its level is not shared out between neighbours and can be
    // read as 0 dB.
    pushSine (4096, hz, 1.0f);
    graph->drainFrames();
    EXPECT_NEAR (graph->spectrumDb (0, 43), 0.0f, 0.05f);
    EXPECT_NEAR (graph->spectrumDb (1, 43), 0.0f, 0.05f);
    EXPECT_EQ (graph->spectrumDb (2, 43), SpectrumGraph::floorDb);

    auto& bus = processor->bus();
    // Fills one whole 2048-sample window with silence, so the next analysis contains nothing of
    // the sine and the fall is pure decay.
    for (int i = 0; i < 2048; ++i)
        bus.pushFrame ({});
    graph->drainFrames();
    const auto afterFirst = graph->spectrumDb (0, 43);

    // 1024 frames must make exactly one more analysis; a second one would take another quarter of
    // the remaining distance to the floor.
    for (int i = 0; i < 1024; ++i)
        bus.pushFrame ({});
    graph->drainFrames();
    EXPECT_NEAR (graph->spectrumDb (0, 43), afterFirst + (SpectrumGraph::floorDb - afterFirst) * 0.25f, 1e-3f);
}

TEST_F (GraphFixture, DraggingAnEdgeStopsHalfAnOctaveFromTheOtherAndIsOneGesture)
{
    GestureLog log;
    processor->addListener (&log);

    const auto y = graph->plotArea().getCentreY();
    // Pressed 3 pixels beside the line: an edge is picked up from nearby, not only by an exact
    // hit.
    graph->mouseDown (mouseAt (graph->frequencyToX (40.0f) + 3.0f, y));
    EXPECT_EQ (graph->getDragEdge(), 0);
    graph->mouseDrag (mouseAt (graph->frequencyToX (100.0f), y));
    EXPECT_NEAR (get ("bottom.low"), 100.0f, 0.5f);
    graph->mouseDrag (mouseAt (graph->frequencyToX (900.0f), y));
    // The upper edge is at 180 Hz, so the lower one stops at 180 / 1.414, about 127.3 Hz, however
    // far the mouse goes.
    EXPECT_NEAR (get ("bottom.low"), 180.0f / std::sqrt (2.0f), 0.01f);
    graph->mouseUp (mouseAt (0.0f, 0.0f));
    EXPECT_EQ (graph->getDragEdge(), -1);
    EXPECT_EQ (log.begun, 1);
    EXPECT_EQ (log.ended, 1);

    graph->mouseDown (mouseAt (graph->frequencyToX (12000.0f) - 5.0f, y));
    EXPECT_EQ (graph->getDragEdge(), 3);
    graph->mouseDrag (mouseAt (graph->frequencyToX (1000.0f), y));
    // The same limit from the other side: 4000 × 1.414 is about 5657 Hz.
    EXPECT_NEAR (get ("air.high"), 4000.0f * std::sqrt (2.0f), 0.05f);

    // A graph destroyed mid-drag ends its gesture.
    graph.reset();
    EXPECT_EQ (log.begun, 2);
    EXPECT_EQ (log.ended, 2);
    processor->removeListener (&log);
}

TEST_F (GraphFixture, APressAwayFromEveryEdgeStartsNoDrag)
{
    GestureLog log;
    processor->addListener (&log);
    // 1000 Hz is far from the default edges at 40, 180, 4000 and 12000 Hz.
    graph->mouseDown (mouseAt (graph->frequencyToX (1000.0f), graph->plotArea().getCentreY()));
    graph->mouseDown (mouseAt (graph->frequencyToX (40.0f), graph->plotArea().getBottom() + 5.0f)); // below the plot
    processor->removeListener (&log);

    EXPECT_EQ (graph->getDragEdge(), -1);
    EXPECT_EQ (log.begun, 0);
}

TEST_F (GraphFixture, ArrowKeysChooseAnEdgeAndMoveItByAQuarterOfASemitoneCappedAtTheTop)
{
    EXPECT_EQ (graph->getSelectedEdge(), 0);
    // The selection wraps: Up goes from edge 0 to 3, and Down goes from 3 back to 0.
    EXPECT_TRUE (graph->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (graph->getSelectedEdge(), 3);
    EXPECT_TRUE (graph->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (graph->getSelectedEdge(), 0);
    EXPECT_TRUE (graph->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));

    GestureLog log;
    processor->addListener (&log);
    EXPECT_TRUE (graph->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    // An octave has 48 quarter semitones, so one step multiplies by 2^(1/48), about 1.0145: 12000
    // becomes roughly 12174.5 Hz.
    EXPECT_NEAR (get ("air.high"), 12000.0f * std::pow (2.0f, 1.0f / 48.0f), 0.05f);
    EXPECT_TRUE (graph->keyPressed (juce::KeyPress (juce::KeyPress::leftKey)));
    EXPECT_NEAR (get ("air.high"), 12000.0f, 0.05f);
    EXPECT_EQ (log.begun, 2);
    processor->removeListener (&log);

    // A full step from here would reach about 18251 Hz, so the result shows the cap at 18000.
    processor->setParameterValue ("air.high", 17990.0f, false);
    graph->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_NEAR (get ("air.high"), 18000.0f, 0.05f);

    // Returning false tells JUCE that the key was not used, so other components can still receive
    // it.
    EXPECT_FALSE (graph->keyPressed (juce::KeyPress ('a')));
}

TEST_F (GraphFixture, EdgesFollowTheRateTheEngineRunsAt)
{
    processor->prepareToPlay (32000.0, 512);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    EXPECT_NEAR (graph->edgeFrequency (3), 12000.0f, 0.01f);
    processor->setParameterValue ("air.high", 18000.0f, false);
    // At 32 kHz an edge is limited to 0.45 × 32000 = 14400 Hz. The 12000 above lies below that and
    // reads unchanged.
    EXPECT_NEAR (graph->edgeFrequency (3), 14400.0f, 0.01f);
    // Writing through the graph applies the same limit, so the parameter itself receives 14400 and
    // not 20000.
    graph->setEdgeFrequency (3, 20000.0f, true);
    EXPECT_NEAR (get ("air.high"), 14400.0f, 0.05f);
}
