#pragma once

#include "RecordBuilders.h"
#include "chronotone/editor/TimelineCanvas.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace CanvasTest
{

using namespace Chronotone;
using ChronotoneTest::anchor;

/** A View of one item: modification "mod" of source "src", playing source 0..length at host
    time playbackStart, with the given notes and anchors and no loaded source. */
inline std::shared_ptr<View> makeView (std::vector<NoteRecord> notes = {}, std::vector<AnchorRecord> anchors = {},
                                       double length = 4.0, double playbackStart = 10.0)
{
    auto v = std::make_shared<View>();
    TrackItem item;
    item.modificationID = "mod";
    item.sourceID = "src";
    item.playbackStart = playbackStart;
    item.playbackDuration = length;
    item.modificationStart = 0.0;
    item.modificationDuration = length;
    v->items.push_back (item);
    v->selectedItem = item;
    v->record.notes = std::move (notes);
    v->record.anchors = std::move (anchors);
    return v;
}

/** A copy of a View, to change before handing it over as the next snapshot. */
inline std::shared_ptr<View> copyOf (const std::shared_ptr<View>& v) { return std::make_shared<View> (*v); }

inline NoteRecord note (int64_t id, double start, double end, double centre, double offset = 0.0)
{
    NoteRecord n;
    n.id = id;
    n.start = start;
    n.end = end;
    n.centre = centre;
    n.offset = offset;
    n.confidence = 0.9f;
    return n;
}

/** A loaded source of that many seconds of a 220 Hz tone at the rate. */
inline std::shared_ptr<Source> toneSource (double seconds, double rate = 48000.0)
{
    auto s = std::make_shared<Source>();
    s->persistentID = "src";
    s->sampleRate = rate;
    s->samples.setSize (1, (int) (seconds * rate));

    for (int i = 0; i < s->samples.getNumSamples(); ++i)
        s->samples.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / rate));

    s->buildOverview();
    return s;
}

/** Everything the canvas reported, in order. */
struct CallLog
{
    std::vector<juce::String> calls;

    void attach (TimelineCanvas& c)
    {
        c.onSelectionChanged = [this] { calls.push_back ("selection"); };
        c.onBeginEdit = [this] { calls.push_back ("begin"); };
        c.onEndEdit = [this] { calls.push_back ("end"); };
        c.onSetNoteOffset = [this] (int64_t id, double cents) { calls.push_back ("offset " + juce::String (id) + " " + juce::String (cents, 3)); };
        c.onSplitNote = [this] (int64_t id, double t) { calls.push_back ("split " + juce::String (id) + " " + juce::String (t, 4)); };
        c.onMoveAnchor = [this] (int64_t id, double t) { calls.push_back ("move " + juce::String (id) + " " + juce::String (t, 4)); };
        c.onAddAnchor = [this] (double s, double o) { calls.push_back ("add " + juce::String (s, 4) + " " + juce::String (o, 4)); };
        c.onDeleteAnchor = [this] (int64_t id) { calls.push_back ("delete " + juce::String (id)); };
        c.onSelectProposal = [this] (int i) { calls.push_back ("proposal " + juce::String (i)); };
    }

    /** The calls other than selection notices. */
    std::vector<juce::String> edits() const
    {
        std::vector<juce::String> result;

        for (const auto& c : calls)
            if (c != "selection")
                result.push_back (c);

        return result;
    }

    int count (const juce::String& prefix) const
    {
        int n = 0;

        for (const auto& c : calls)
            n += c.startsWith (prefix) ? 1 : 0;

        return n;
    }
};

/** A canvas of 1082 x 400 (a plot 1000 px wide in pitch mode) with the GUI running. */
struct CanvasFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    TimelineCanvas canvas;
    CallLog log;

    CanvasFixture()
    {
        canvas.setBounds (0, 0, 1082, 400);
        log.attach (canvas);
    }

    juce::MouseEvent event (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &canvas, &canvas, now, p, now,
                 clicks, false };
    }

    void down (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) { canvas.mouseDown (event (p, mods)); }
    void drag (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier) { canvas.mouseDrag (event (p, mods)); }
    void up (juce::Point<float> p, juce::ModifierKeys mods = {}) { canvas.mouseUp (event (p, mods)); }

    /** The centre of a note's edited rectangle. */
    juce::Point<float> centreOf (const NoteRecord& n) const { return canvas.noteBounds (n, true).getCentre(); }

    const NoteRecord& recordNote (size_t i) const { return canvas.getView()->record.notes[i]; }
};

} // namespace CanvasTest
