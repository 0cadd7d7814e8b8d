/*
 * Calls renderModification with hand-built requests and checks the Render that comes back, from
 * refusals and neutral playback to stretching, pitch offsets, anchors and cancelling. Two builders
 * supply the requests, one for plain audio and one for an analysed tone with a note over it, and a
 * test then changes the fields it is about. A refusal is still a Render, with ready false, no
 * samples and the reason in status, so the status text is the main thing compared. A few tests go
 * below that level, to the stretcher flags, the draining of a stretcher and the bounds of
 * sampleAt.
 */
#include "RecordBuilders.h"
#include "TestSignals.h"

#include "chronotone/engine/PitchAnalysis.h"
#include "chronotone/engine/RegionRender.h"

#include <rubberband/RubberBandStretcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <thread>

using namespace Chronotone;
using namespace ChronotoneTest;

namespace
{
constexpr double rate = 48000.0;

/** A request over the whole source, placed at song time 0, at 48 kHz. */
RenderRequest requestFor (std::shared_ptr<const Source> source)
{
    RenderRequest request;
    // Equal durations mean a stretch of 1, so a test gets time stretching only when it changes one
    // of the two.
    request.item.modificationDuration = request.item.playbackDuration = source->duration();
    request.item.sampleRate = rate;
    // The duration has to be read before this move, which leaves the parameter empty.
    request.source = std::move (source);
    request.targetSampleRate = rate;
    // An arbitrary revision, which the neutral test looks for again in the render's
    // recordRevision.
    request.record.revision = 7;
    return request;
}

/** A 220 Hz tone of the given length with its analysis and one note over it. */
RenderRequest toneRequest (double seconds = 1.5)
{
    auto request = requestFor (sourceOf (steadyTone (rate, seconds, 220.0), rate));
    // Analyses the very samples the request will render, so the note and the analysis describe the
    // same tone.
    request.analysis = std::make_shared<const Analysis> (analyseOriginal (request.source->samples, rate, 0.0, nullptr));
    NoteRecord note;
    note.id = 1;
    note.start = 0.0;
    note.end = seconds;
    // 220 Hz is MIDI note 57: 69 + 12 * log2 (220 / 440) = 57.
    note.centre = 57.0;
    request.record.notes = { note };
    return request;
}

// Keeps only the status text. A null render becomes "(empty)", so a failed comparison prints
// something readable instead of crashing.
juce::String statusOf (const RenderRequest& request, const std::atomic<bool>* cancel = nullptr)
{
    const auto render = renderModification (request, cancel);
    return render == nullptr ? juce::String ("(empty)") : render->status;
}
} // namespace

//==============================================================================
TEST (RegionRender, RefusalsComeBackNotReadyWithTheirReason)
{
    // Built once, so the analysis runs a single time. Each case works on a copy of the request,
    // but the copies share the source and the analysis through pointers to const. A case that
    // needs different ones has to replace the pointer.
    const auto tone = toneRequest (0.5);

    // One refusal: change spoils a copy of the good tone request, and status is the exact text
    // expected back. The cancel pointer stays null except where a raised flag is the point of the
    // case.
    struct Case
    {
        const char* what;
        std::function<void (RenderRequest&)> change;
        const char* status;
        const std::atomic<bool>* cancel = nullptr;
    };

    // Already true when the render is called, so this case needs no second thread.
    static const std::atomic<bool> raised { true };
    // Gives the note 100 cents of pitch work. A request without any renders with no analysis at
    // all, as the polarity test shows, so the analysis cases need this first.
    const auto withOffset = [] (RenderRequest& r) { r.record.notes[0].offset = 100.0; };

    // Several values lie just past a limit: 901 s against 15 min (900 s), nine times against
    // eight, 3700 cents (37 semitones) against 36. A duration of 1.0e-5 s is 0.48 samples at 48
    // kHz, too short for a single frame.
    const Case cases[] {
        { "cancelled", [] (RenderRequest&) {}, "Cancelled", &raised },
        { "no source", [] (RenderRequest& r) { r.source = nullptr; }, "Original source unavailable" },
        { "three channels", [] (RenderRequest& r) { r.source = sourceOf (juce::AudioBuffer<float> (3, 100), rate); }, "Original source unavailable" },
        { "host rate 7999", [] (RenderRequest& r) { r.targetSampleRate = 7999.0; }, "Original source unavailable" },
        { "host rate NaN", [] (RenderRequest& r) { r.targetSampleRate = std::nan (""); }, "Original source unavailable" },
        { "source at 44.1k", [] (RenderRequest& r) { r.targetSampleRate = 44100.0; r.source = sourceOf (juce::AudioBuffer<float> (1, 100), 48000.0); },
          "Source conversion pending" },
        { "broken anchors", [] (RenderRequest& r) { r.record.anchors = { anchor (1, 0.0, 0.0, true), anchor (2, 0.4, 0.4) }; },
          "Two explicit locked boundary anchors are required" },
        { "901 s window", [] (RenderRequest& r) { r.item.modificationDuration = r.item.playbackDuration = 901.0; },
          "Unsupported source window extent (15 min / 768 MiB)" },
        { "NaN placement", [] (RenderRequest& r) { r.item.playbackStart = std::nan (""); }, "Unsupported source window extent (15 min / 768 MiB)" },
        { "half a sample long", [] (RenderRequest& r) { r.item.modificationDuration = r.item.playbackDuration = 1.0e-5; },
          "Invalid or excessive rendered region extent" },
        { "stretched nine times", [] (RenderRequest& r) { r.item.playbackDuration = 9.0 * r.item.modificationDuration; },
          "Local combined stretch outside supported 1/8...8x range" },
        { "+37 semitones", [] (RenderRequest& r) { r.record.notes[0].offset = 3700.0; }, "Pitch change exceeds supported +/-36 semitone range" },
        { "no analysis", [withOffset] (RenderRequest& r) { withOffset (r); r.analysis = nullptr; }, "Analysis pending" },
        { "polyphonic source", [withOffset] (RenderRequest& r)
          {
              // The analysis is shared with the other cases, so the flag is set on a copy.
              withOffset (r);
              auto polyphonic = std::make_shared<Analysis> (*r.analysis);
              polyphonic->polyphonic = true;
              r.analysis = polyphonic;
          },
          "Potential polyphonic source: pitch processing unavailable; review source" },
        { "key frames on one output frame", [] (RenderRequest& r)
          {
              // At 0.4 times the length, anchors one source frame apart are only 0.4 output frames
              // apart: 0.25 s falls on frame 4800 and its neighbour on 4800.4, so both land on the
              // same frame.
              r.item.playbackDuration = 0.4 * r.item.modificationDuration;
              r.record.anchors = { anchor (1, 0.0, 0.0, true), anchor (3, 0.25, 0.25), anchor (4, 0.25 + 1.0 / rate, 0.25 + 1.0 / rate),
                                   anchor (2, 0.5, 0.5, true) };
          },
          "Timing anchors too close at this sample rate/host stretch" },
    };

    for (const auto& c : cases)
    {
        auto request = tone;
        c.change (request);
        const auto render = renderModification (request, c.cancel);
        ASSERT_NE (render, nullptr) << c.what;
        EXPECT_FALSE (render->ready) << c.what;
        EXPECT_EQ (render->status, c.status) << c.what;
        EXPECT_EQ (render->samples.getNumSamples(), 0) << c.what;
    }

    // A guide note 50 semitones above the sung one with full correction is out of range too.
    auto midi = tone;
    midi.record.settings[RegionRow::pitchMode] = 2.0f;
    midi.record.settings[RegionRow::pitchStrength] = 100.0f;
    GuideMessage on;
    on.type = 1;
    // 107 - 57 = 50 semitones. Strength 100 asks for the whole distance, which exceeds 36 even
    // though the note's own offset is zero.
    on.note = 107;
    on.pass = 1;
    midi.guide.coverage = { { 0.0, 10.0, 1 } };
    midi.guide.messages = { on };
    midi.guide.normalise();
    EXPECT_EQ (statusOf (midi), "Pitch change exceeds supported +/-36 semitone range");
}

// A render with nothing to change holds no samples. It points at the source with an offset and a
// length, and sampleAt reads through to it. The three stages reuse one request, so the offset set
// in the second is still there in the third.
TEST (RegionRender, NothingToChangePlaysTheSourceItself)
{
    auto request = requestFor (sourceOf (steadyTone (rate, 2.0, 300.0), rate));
    request.item.modificationStart = 0.5;
    request.item.modificationDuration = request.item.playbackDuration = 1.0;
    request.item.playbackStart = 4.0;

    const auto neutral = renderModification (request, nullptr);
    EXPECT_TRUE (neutral->ready);
    EXPECT_FALSE (neutral->edited);
    EXPECT_EQ (neutral->status, "Original / neutral");
    EXPECT_EQ (neutral->samples.getNumSamples(), 0);
    EXPECT_EQ (neutral->source, request.source);
    // The window starts at 0.5 s, and 0.5 * 48000 = 24000. Index 0 of the render is therefore
    // sample 24000 of the source.
    EXPECT_EQ (neutral->sourceOffset, 24000);
    EXPECT_EQ (neutral->length, 48000);
    EXPECT_EQ (neutral->playbackStart, 4.0);
    EXPECT_EQ (neutral->recordRevision, 7u);
    EXPECT_EQ (neutral->sourceRevision, 2u);

    for (const auto index : { 0, 1000, 47999 })
        EXPECT_EQ (neutral->sampleAt (0, index), request.source->samples.getSample (0, 24000 + index));

    // The window covers 0.5 to 1.5 s of a 2 s source, so both indexes would be valid places in the
    // source. sampleAt has to stop at the window's own bounds.
    EXPECT_EQ (neutral->sampleAt (0, 48000), 0.0f);
    EXPECT_EQ (neutral->sampleAt (0, -1), 0.0f);
    EXPECT_EQ (neutral->sampleAt (5, 100), request.source->samples.getSample (0, 24100)) << "channels clamp to the last";

    // A fixed offset alone is still neutral, but edited and placed later.
    request.record.settings[RegionRow::alignOffset] = 25.0f;
    const auto offset = renderModification (request, nullptr);
    EXPECT_TRUE (offset->ready);
    EXPECT_TRUE (offset->edited);
    EXPECT_EQ (offset->status, "Fixed offset ready");
    // The offset setting is in milliseconds: 4.0 s + 25 / 1000 = 4.025 s.
    EXPECT_DOUBLE_EQ (offset->playbackStart, 4.025);

    // A record whose source changed under it plays neutrally and says why.
    request.record.settings[RegionRow::alignPolarity] = 1.0f;
    // Polarity alone would call for a real render. With the conflict set, both it and the offset
    // are left out, and edited goes back to false.
    request.record.conflict = true;
    const auto conflict = renderModification (request, nullptr);
    EXPECT_TRUE (conflict->ready);
    EXPECT_FALSE (conflict->edited);
    EXPECT_EQ (conflict->status, "Source changed: edits suspended; review conflicts");
    EXPECT_EQ (conflict->samples.getNumSamples(), 0);
    EXPECT_EQ (conflict->recordRevision, 7u);
}

// The stretch stays at 1 and the request has no analysis, so only polarity and phase act. The
// stages build on each other: polarity, then polarity with 180 degrees, then 90 degrees alone.
TEST (RegionRender, PolarityAndPhaseWithoutAStretcher)
{
    auto request = requestFor (sourceOf (steadyTone (rate, 1.0, 1000.0), rate));
    const auto& input = request.source->samples;

    request.record.settings[RegionRow::alignPolarity] = 1.0f;
    const auto inverted = renderModification (request, nullptr);
    ASSERT_TRUE (inverted->ready);
    EXPECT_EQ (inverted->status, "Ready (one original-source render)");
    ASSERT_EQ (inverted->samples.getNumSamples(), 48000);

    // The tone's period is 48 samples, and 97 = 2 * 48 + 1, so each check falls one sample further
    // along the period and all phases get tested. Exact equality is fair because a sign change
    // loses no precision.
    for (int i = 0; i < 48000; i += 97)
        EXPECT_EQ (inverted->sampleAt (0, i), -input.getSample (0, i)) << "no fade: " << i;

    // A half turn with inverted polarity gives the input back.
    request.record.settings[RegionRow::alignPhase] = 180.0f;
    const auto back = renderModification (request, nullptr);

    for (int i = 0; i < 48000; i += 97)
        EXPECT_EQ (back->sampleAt (0, i), input.getSample (0, i));

    // A quarter turn lags the pivot frequency by 90 degrees.
    request.record.settings[RegionRow::alignPolarity] = 0.0f;
    request.record.settings[RegionRow::alignPhase] = 90.0f;
    const auto rotated = renderModification (request, nullptr);
    // Both sums start at zero, the default for std::complex.
    std::complex<double> in, out;

    // Correlates input and output with the same 1000 Hz rotor. Leaving out 4800 samples at each
    // end keeps edge effects away and leaves 38400 samples, exactly 800 periods.
    for (int i = 4800; i < 43200; ++i)
    {
        const auto rotor = std::polar (1.0, -juce::MathConstants<double>::twoPi * 1000.0 * i / rate);
        in += rotor * (double) input.getSample (0, i);
        out += rotor * (double) rotated->sampleAt (0, i);
    }

    // The argument of in / out is the input's phase minus the output's, so a lag comes out
    // positive.
    const auto lag = juce::radiansToDegrees (std::arg (in / out));
    std::cout << "phase rotation 90 degrees at the pivot: measured " << lag << " degrees, gain " << std::abs (out / in) << "\n";
    EXPECT_NEAR (lag, 90.0, 0.5);
    EXPECT_NEAR (std::abs (out / in), 1.0, 1.0e-3);
}

TEST (RegionRender, StretchedRendersAreExactlyTheirLengthWithFadedEnds)
{
    auto request = toneRequest (1.0);
    request.item.playbackDuration = 1.5;
    const auto render = renderModification (request, nullptr);

    ASSERT_TRUE (render->ready) << render->status;
    EXPECT_TRUE (render->edited);
    // The length follows the playback duration, 1.5 * 48000 = 72000, and not the 48000 frames of
    // the source.
    EXPECT_EQ (render->length, 72000);
    EXPECT_EQ (render->samples.getNumSamples(), 72000);
    EXPECT_EQ (render->overview.size(), 8192);

    // Raised-cosine fades over 8 ms (384 samples) at both ends.
    const auto* x = render->samples.getReadPointer (0);
    EXPECT_EQ (x[0], 0.0f);
    EXPECT_EQ (x[71999], 0.0f);
    auto peak = 0.0f;

    // Takes the peak well inside the fades, so it stands for the full level that the fade gains
    // scale.
    for (int i = 1000; i < 71000; ++i)
        peak = std::max (peak, std::abs (x[i]));

    for (int i = 0; i < 384; ++i)
    {
        // The gain is 0 at i = 0 and 1 at i = 383, and index 71999 - i mirrors it at the other
        // end. The 5 % covers ripple in the stretched level; the 1.0e-6 covers rounding where the
        // gain is near zero.
        const auto gain = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / 383.0));
        EXPECT_LE (std::abs (x[i]), gain * peak * 1.05f + 1.0e-6f) << i;
        EXPECT_LE (std::abs (x[71999 - i]), gain * peak * 1.05f + 1.0e-6f) << i;
    }

    // A render shorter than 16 ms fades over half its length.
    auto shortRequest = toneRequest (0.01);
    // 0.012 s is 576 frames, fewer than the 768 that two full fades of 384 would need, so each
    // fade gets at most 288.
    shortRequest.item.playbackDuration = 0.012;
    const auto shortRender = renderModification (shortRequest, nullptr);
    ASSERT_TRUE (shortRender->ready) << shortRender->status;
    ASSERT_EQ (shortRender->length, 576);
    EXPECT_EQ (shortRender->sampleAt (0, 0), 0.0f);
    EXPECT_EQ (shortRender->sampleAt (0, 575), 0.0f);
}

// Written as plain numbers, so any change in how the flags are combined shows up here. Each
// argument adds one bit to a common set: 0x01000000 for the first, 0x1 for the second.
TEST (RegionRender, TheStretcherOptions)
{
    EXPECT_EQ (renderStretcherOptions (false, false), 0x34000000);
    EXPECT_EQ (renderStretcherOptions (true, false), 0x34000000 | 0x01000000);
    EXPECT_EQ (renderStretcherOptions (false, true), 0x34000000 | 0x1);
}

TEST (RegionRender, DrainingRetrievesEverythingInPiecesOf4096)
{
    RubberBand::RubberBandStretcher stretcher (48000, 2, renderStretcherOptions (false, false), 1.0, 1.0);
    const auto length = 20000;
    std::vector<float> left (length), right (length);

    for (int i = 0; i < length; ++i)
    {
        // The right channel is the left one negated, so a slip between the channels while draining
        // breaks the comparison at the end.
        left[(size_t) i] = 0.3f * (float) std::sin (0.05 * i);
        right[(size_t) i] = -left[(size_t) i];
    }

    const float* in[2] { left.data(), right.data() };
    // An offline stretcher is shown its whole input by study before process. The final flag on
    // both calls says that no more input follows, so the remaining output is released too.
    stretcher.study (in, length, true);
    stretcher.process (in, length, true);

    std::array<std::vector<float>, 2> scratch { std::vector<float> (4096), std::vector<float> (4096) };
    std::vector<std::vector<float>> outputs (2);
    const auto available = stretcher.available();
    // More than one scratch buffer's worth has to be waiting, or the drain could finish in one
    // piece and its loop would go untested.
    EXPECT_GT (available, 4096);
    // Both output vectors start empty, so their sizes below count exactly what the drain appended.
    drainStretcherOutput (stretcher, scratch, 2, outputs);

    EXPECT_EQ (outputs[0].size(), (size_t) available);
    EXPECT_EQ (outputs[1].size(), (size_t) available);
    // Not an equality with zero, because Rubber Band reports -1 once the final output has been
    // read completely.
    EXPECT_LE (stretcher.available(), 0);

    for (size_t i = 0; i < outputs[0].size(); ++i)
        ASSERT_EQ (outputs[1][i], -outputs[0][i]) << "channels together keep the mirror image";
}

//==============================================================================
TEST (RegionRender, APlusTwoHundredCentOffsetSoundsTwoSemitonesHigher)
{
    auto request = toneRequest (1.5);
    request.record.notes[0].offset = 200.0;
    const auto render = renderModification (request, nullptr);

    ASSERT_TRUE (render->ready) << render->status;
    EXPECT_EQ (render->status, "Ready (one original-source render)");
    EXPECT_EQ (render->length, 72000);

    // 200 cents above 220 Hz is 220 * 2^(200 / 1200), about 246.9 Hz, inside the search range of
    // 230 to 265. The 33600 samples read run from 0.4 to 1.1 s of the 1.5 s render, clear of the
    // faded ends.
    const auto measured = estimateFrequency (render->samples.getReadPointer (0) + 19200, 33600, rate, 230.0, 265.0);
    const auto cents = centsBetween (220.0, measured);
    std::cout << "+200 cents on a 220 Hz tone: measured " << cents << " cents (" << measured << " Hz)\n";
    EXPECT_NEAR (cents, 200.0, 5.0);
}

TEST (RegionRender, AnAnchorMovesAnOnsetWhereItSays)
{
    // Silence with a click-like burst at 0.5 s in a 1.5 s source; the anchor moves it to 0.6 s.
    juce::AudioBuffer<float> audio (1, 72000);
    // JUCE leaves a new buffer's samples uninitialised, so the silence has to be written.
    audio.clear();
    // A fixed seed gives the same noise on each run.
    juce::Random random (7);

    // The noise starts at full level and falls by a factor of e every 480 samples (10 ms). After
    // 4800 samples it is near e^-10, so its end makes no second onset.
    for (int i = 0; i < 4800; ++i)
        audio.setSample (0, 24000 + i, 0.8f * (float) std::exp (-i / 480.0) * (random.nextFloat() * 2.0f - 1.0f));

    auto request = requestFor (sourceOf (audio, rate));
    // The locked pair holds 0 and 1.5 s in place, so the length stays 72000. The middle anchor
    // stretches the first part by 0.6 / 0.5 = 1.2 and squeezes the rest to 0.9 / 1.0 = 0.9.
    request.record.anchors = { anchor (1, 0.0, 0.0, true), anchor (3, 0.5, 0.6), anchor (2, 1.5, 1.5, true) };
    const auto render = renderModification (request, nullptr);
    ASSERT_TRUE (render->ready) << render->status;
    EXPECT_EQ (render->length, 72000);

    // Finds the first sample above a quarter of the peak and returns its time in seconds. The
    // relative threshold ignores faint sound before the burst and any change in overall level.
    // Silence gives -1, since nothing exceeds a threshold of zero.
    const auto onsetOf = [] (const float* x, int count)
    {
        auto peak = 0.0f;

        for (int i = 0; i < count; ++i)
            peak = std::max (peak, std::abs (x[i]));

        for (int i = 0; i < count; ++i)
            if (std::abs (x[i]) > 0.25f * peak)
                return i / rate;

        return -1.0;
    };

    const auto onset = onsetOf (render->samples.getReadPointer (0), 72000);
    std::cout << "an onset moved from 0.5 s to 0.6 s by an anchor: rendered at " << onset << " s, error " << (onset - 0.6) * 1000.0 << " ms\n";
    EXPECT_NEAR (onset, 0.6, 0.010);
}

TEST (RegionRender, AMissingMidiTargetFallsBackToManualAndSaysSo)
{
    auto request = toneRequest (0.5);
    // Asks for MIDI targets while the guide is empty. The render is still made, and only its
    // status tells the user that the targets were missing.
    request.record.settings[RegionRow::pitchMode] = 2.0f;
    request.record.notes[0].offset = 100.0;
    const auto render = renderModification (request, nullptr);
    ASSERT_TRUE (render->ready) << render->status;
    EXPECT_EQ (render->status, "Ready; missing MIDI targets use Manual fallback");
}

TEST (RegionRender, SamplesReadAsZeroWhereTheyAreNotFinite)
{
    Render render;
    // The length is kept apart from the buffer, and it is what bounds the index in sampleAt.
    render.length = 3;
    render.samples.setSize (2, 3);
    render.samples.clear();
    render.samples.setSample (1, 1, std::numeric_limits<float>::quiet_NaN());
    render.samples.setSample (1, 2, 0.5f);

    EXPECT_EQ (render.sampleAt (1, 1), 0.0f);
    EXPECT_EQ (render.sampleAt (1, 2), 0.5f);
    // Channel 9 clamps to the last one, channel 1, and finds 0.5. Channel -3 reads zero, as the
    // cleared channel 0 does.
    EXPECT_EQ (render.sampleAt (9, 2), 0.5f);
    EXPECT_EQ (render.sampleAt (-3, 2), 0.0f);
    EXPECT_EQ (render.sampleAt (1, 3), 0.0f);

    Render empty;
    // The length lets index 5 through, so the read gets as far as finding that there is nothing to
    // read from.
    empty.length = 10;
    EXPECT_EQ (empty.sampleAt (0, 5), 0.0f) << "neither samples nor a source";
}

TEST (RegionRender, ACancelFlagRaisedWhileRenderingEndsItCancelled)
{
    // Covers two kinds of work: a pitch offset at equal length, and a plain stretch by 25 / 20 =
    // 1.25.
    for (const auto pitchVaries : { false, true })
    {
        // Twenty seconds of audio keep the render busy well past the 30 ms at which the flag goes
        // up; a short one could finish first and come back ready. The analysis is done here,
        // before the raiser thread starts.
        auto request = toneRequest (20.0);

        if (pitchVaries)
            request.record.notes[0].offset = 100.0;
        else
            request.item.playbackDuration = 25.0;

        std::atomic<bool> cancel { false };
        std::thread raiser ([&cancel]
                            {
                                std::this_thread::sleep_for (std::chrono::milliseconds (30));
                                cancel.store (true);
                            });
        const auto render = renderModification (request, &cancel);
        // Joined before anything is checked, so the flag outlives the thread that writes to it.
        raiser.join();

        EXPECT_FALSE (render->ready) << pitchVaries;
        EXPECT_EQ (render->status, "Cancelled") << pitchVaries;
        EXPECT_EQ (render->samples.getNumSamples(), 0) << "nothing of a cancelled render is kept";
    }
}

TEST (RegionRender, ADamagedNoteShiftsNothingAndBreaksNothing)
{
    auto request = toneRequest (0.5);
    // Copied before the first note is shortened, so the copy keeps its end at 0.5 s and takes over
    // the second half.
    auto damaged = request.record.notes[0];
    request.record.notes[0].end = 0.25;
    request.record.notes[0].offset = 100.0;
    damaged.id = 2;
    damaged.start = 0.25;
    // The first note's 100 cents make sure that pitch work is done while this NaN is in the
    // record.
    damaged.offset = std::numeric_limits<double>::quiet_NaN();
    request.record.notes.push_back (damaged);

    const auto render = renderModification (request, nullptr);
    ASSERT_TRUE (render->ready) << render->status;

    // Reads the buffer directly. sampleAt turns values that are not finite into zero and would
    // hide exactly what is looked for here.
    for (int i = 0; i < render->length; ++i)
        ASSERT_TRUE (std::isfinite (render->samples.getSample (0, i))) << i;
}
