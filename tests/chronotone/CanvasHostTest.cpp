// The canvas over a document of the test host, its callbacks wired to the processor's operations
// the way the editor wires them: a drag is one undo step, and what the canvas reported is what
// the next snapshot shows.

#include "CanvasFixture.h"
#include "FakeHost.h"

#include "chronotone/plugin/InstanceBinding.h"

#include <optional>

using namespace CanvasTest;
using ChronotoneTest::FakeHost;

namespace
{
/** One track with one region (host 1..3 s playing source 0.5..2.5 s of a 4 s tone) and an
    editor-renderer instance that selected it; the canvas is wired to the processor. */
struct HostCanvas : ::testing::Test
{
    // Declared first so that JUCE's GUI state is set up before the canvas is built and torn down
    // after it, since members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    FakeHost host;
    Processor* processor = nullptr;
    Prototype::PlaybackRegion* region = nullptr;
    TimelineCanvas canvas;
    // True between onBeginEdit and onEndEdit; its negation goes as the last argument of
    // setNoteOffset and moveAnchor, and refreshes wait while it is set.
    bool dragging = false;
    std::vector<juce::String> labels;

    HostCanvas()
    {
        host.edit ([&]
        {
            const auto tone = toneSource (4.0);
            auto& source = host.addSource ("tone", tone->samples, 48000.0);
            auto& track = host.addTrack ("Vocals");
            region = &host.addRegion (host.addModification (source, "vocal"), &track, 1.0, 2.0, 0.5);
        });

        processor = &host.addProcessor (Prototype::InstanceBinding::editorRendererRole);
        processor->getBinding().getEditorRenderer()->addRegionSequence (*region->getRegionSequence());
        processor->timerCallback();
        // The region's address serves as the item id, so the region must already exist; settle()
        // then has to succeed before the first view is taken.
        processor->selectItem ((int64_t) reinterpret_cast<uintptr_t> (region));
        EXPECT_TRUE (host.settle());

        canvas.setBounds (0, 0, 1082, 400);
        wire();
        refresh();
    }

    // The body runs before any member is destroyed, so host and canvas are still alive while it
    // settles.
    ~HostCanvas() override { host.settle(); }

    void refresh() { canvas.setView (processor->getView()); }

    /** The connections of the editor's canvas callbacks. */
    void wire()
    {
        canvas.onBeginEdit = [this]
        {
            dragging = true;
            const auto label = canvas.getMode() == TimelineCanvas::pitchMode ? "Move selected notes" : "Move timing anchor";
            labels.push_back (label);
            processor->beginEdit (label);
        };
        canvas.onSetNoteOffset = [this] (int64_t id, double cents)
        {
            processor->setNoteOffset (id, cents, ! dragging);

            // During a drag the canvas keeps the view it started with; onEndEdit fetches the new
            // one.
            if (! dragging)
                refresh();
        };
        canvas.onMoveAnchor = [this] (int64_t id, double seconds)
        {
            processor->moveAnchor (id, seconds, ! dragging);

            if (! dragging)
                refresh();
        };
        canvas.onEndEdit = [this]
        {
            processor->endEdit();
            dragging = false;
            refresh();
        };
        canvas.onAddAnchor = [this] (double source, double output)
        {
            processor->addAnchor (source, output);
            refresh();
        };
        canvas.onDeleteAnchor = [this] (int64_t id)
        {
            processor->deleteAnchor (id);
            refresh();
        };
    }

    // Writes the notes straight into the host's record instead of through a processor edit, and
    // the check that nothing is left to undo after one undo() relies on that. The inner scope
    // releases the mutex before refresh() asks the processor for a view.
    void setNotes (std::vector<NoteRecord> notes)
    {
        {
            const std::lock_guard lock (host.body().engineMutex);
            host.body().modifications.at ("vocal").record.notes = std::move (notes);
        }

        refresh();
    }

    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods)
    {
        const auto now = juce::Time::getCurrentTime();
        // p is passed as the mouse-down position too, so a drag event reports no distance from its
        // start; the canvas has to remember where the press was.
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &canvas, &canvas, now, p, now, 1, false };
    }

    const ModificationRecord& record() const { return canvas.getView()->record; }
};
} // namespace

TEST_F (HostCanvas, DraggingSelectedNotesIsOneUndoStep)
{
    ASSERT_TRUE (canvas.getView()->sourceLoaded);
    EXPECT_NEAR (canvas.getVisibleStart(), 0.45, 1e-9);   // the region's source range with its margin
    setNotes ({ note (1, 0.6, 0.9, 57.0), note (2, 1.0, 1.4, 60.0), note (3, 1.6, 2.0, 64.0) });

    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    for (size_t i = 0; i < 3; ++i)
        canvas.mouseDown (event (canvas.noteBounds (record().notes[i], true).getCentre(), ctrl));

    const auto start = canvas.noteBounds (record().notes[1], true).getCentre();
    // Converts two semitones to pixels: with 12 semitones over a 260 px lane it would be 2 / 12 *
    // 260 = 43.3 px. y grows downwards, so raising the pitch needs the negative shift.
    const auto twoSemitones = (float) (2.0 / ((double) canvas.getPitchHigh() - canvas.getPitchLow()) * canvas.pitchLaneBounds().getHeight());
    canvas.mouseDown (event (start, left));
    canvas.mouseDrag (event (start.translated (0.0f, -twoSemitones), left));
    canvas.mouseUp (event (start.translated (0.0f, -twoSemitones), {}));

    EXPECT_EQ (labels, (std::vector<juce::String> { "Move selected notes" }));

    // Only the second note was dragged, yet all three must move, and by exactly 200 cents although
    // the distance came from float pixels.
    for (const auto& n : record().notes)
        EXPECT_EQ (n.offset, 200.0) << n.id;

    EXPECT_TRUE (canvas.getView()->canUndo);
    processor->undo();
    refresh();

    for (const auto& n : record().notes)
        EXPECT_EQ (n.offset, 0.0) << n.id;

    // An empty undo history after one undo() shows that the whole drag was stored as a single
    // step.
    EXPECT_FALSE (canvas.getView()->canUndo);
}

TEST_F (HostCanvas, AnchorsAreAddedMovedAndDeletedWhereTheyAreClicked)
{
    canvas.setMode (TimelineCanvas::timingMode);
    // Timing mode has 16 px margins on both sides: 1032 - 32 = 1000 px of plot, and 1.2 s lands at
    // x 16 + 0.7 * 500 = 366.
    canvas.setBounds (0, 0, 1032, 400);
    canvas.setVisibleRange (0.5, 2.5);   // 500 px per second from x 16
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto at = [this] (double t) { return juce::Point<float> (canvas.timeToX (t), 200.0f); };
    // Returns a copy, so the result stays usable after a refresh replaces the view it was found
    // in.
    const auto find = [this] (auto&& predicate)
    {
        const auto& anchors = record().anchors;
        const auto found = std::find_if (anchors.begin(), anchors.end(), predicate);
        return found != anchors.end() ? std::optional<AnchorRecord> (*found) : std::nullopt;
    };

    canvas.mouseDown (event (at (1.2), left));
    canvas.mouseUp (event (at (1.2), {}));
    const auto added = find ([] (const AnchorRecord& a) { return std::abs (a.modified - 1.2) < 1e-6; });
    ASSERT_TRUE (added.has_value());
    EXPECT_NEAR (added->source, 1.2, 1e-6);   // nothing was warped yet: the audio stays in place
    const auto id = added->id;
    const auto byId = [id] (const AnchorRecord& a) { return a.id == id; };

    // A drag moves it in one undo step.
    canvas.mouseDown (event (at (1.2), left));
    canvas.mouseDrag (event (at (1.3), left));
    canvas.mouseUp (event (at (1.3), {}));
    // One label only: the click that added the anchor opened no edit through onBeginEdit.
    EXPECT_EQ (labels, (std::vector<juce::String> { "Move timing anchor" }));
    ASSERT_TRUE (find (byId).has_value());
    EXPECT_NEAR (find (byId)->modified, 1.3, 1e-6);
    processor->undo();
    // undo() is called past the canvas's callbacks, so the view must be fetched by hand.
    refresh();
    ASSERT_TRUE (find (byId).has_value());
    EXPECT_NEAR (find (byId)->modified, 1.2, 1e-6);

    // A right click deletes it.
    canvas.mouseDown (event (at (1.2), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE (find (byId).has_value());
}
