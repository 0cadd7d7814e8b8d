/*
 * Compares the project's loudness state with libebur128, the library it wraps, and checks what its
 * resets keep. The comparison feeds identical noise to a wrapped and a raw state and reads the
 * momentary and short-term windows of both after each stretch. The wrapper must agree wherever the
 * audio stops relative to the 100 ms blocks of 4800 frames, and also while loud audio leaves the
 * windows.
 */
#include "frame/loudness/Ebur128State.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using Loudness::Ebur128State;

namespace
{
/** Raw library state beside the wrapped one, fed the same noise in ragged calls. */
struct Pair
{
    Ebur128State wrapped;
    // Owned by the pair and freed in its destructor. Channels, rate and mode must match the
    // wrapped state's, or the readings aren't comparable.
    ebur128_state* raw = ebur128_init (2, 48000, Ebur128State::liveMode);
    // The fixed seed repeats the same noise on every run, so a failure can be reproduced.
    std::mt19937 random { 7 };

    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and can't be
    // used in a constructor.
    Pair() { EXPECT_TRUE (wrapped.create (2, 48000, Ebur128State::liveMode)); }
    ~Pair() { ebur128_destroy (&raw); }

    void feed (int frames, float level)
    {
        std::uniform_real_distribution<float> noise (-level, level);
        std::vector<float> data ((size_t) frames * 2);
        for (auto& s : data)
            s = noise (random);

        // Call sizes go 1, 4, 13, 40, 121, 364, 75 and so on, never above 509, so they keep
        // crossing block boundaries at odd places. The last call is cut to the frames that remain.
        for (int done = 0, size = 1; done < frames; size = size * 3 % 509 + 1)
        {
            const auto n = std::min (size, frames - done);
            wrapped.addFrames (data.data() + 2 * done, (size_t) n);
            ebur128_add_frames_float (raw, data.data() + 2 * done, (size_t) n);
            done += n;
        }
    }

    // Silence reads minus infinity. The difference of two infinities is NaN, which would fail a
    // tolerance check, so infinite values are compared directly.
    static void expectSame (double ours, double theirs)
    {
        if (std::isinf (theirs))
            EXPECT_EQ (ours, theirs);
        else
            EXPECT_NEAR (ours, theirs, 1.0e-9);
    }

    void expectSameWindows()
    {
        double ours = 0, theirs = 0;
        ASSERT_TRUE (wrapped.momentary (ours));
        ASSERT_EQ (ebur128_loudness_momentary (raw, &theirs), EBUR128_SUCCESS);
        expectSame (ours, theirs);
        ASSERT_TRUE (wrapped.shortTerm (ours));
        ASSERT_EQ (ebur128_loudness_shortterm (raw, &theirs), EBUR128_SUCCESS);
        expectSame (ours, theirs);
    }
};
}

TEST (Ebur128State, WindowsMatchTheLibraryOnAndBetweenBlockBoundaries)
{
    Pair pair;

    // The running total after each step is 7 blocks, 7 blocks and 1234 frames, 47 blocks, then 50
    // blocks and 17 frames. The windows are thus read twice on a boundary and twice between two.
    for (const auto& [frames, level] : { std::pair { 4800 * 7, 0.5f }, std::pair { 1234, 0.1f }, std::pair { 4800 * 40 - 1234, 0.9f },
                                         std::pair { 4800 * 3 + 17, 0.01f } })
    {
        pair.feed (frames, level);
        pair.expectSameWindows();
    }
}

TEST (Ebur128State, WindowsMatchTheLibraryAsLoudAudioDiesAway)
{
    Pair pair;
    pair.feed (48000 * 4, 1.0f);

    // Forty steps of 100 ms outlast the 3 s short-term window, so the loud blocks leave both
    // windows one by one. This is where a running sum would show rounding left over from large
    // values.
    for (int i = 0; i < 40; ++i)
    {
        pair.feed (4800, 0.0f);
        pair.expectSameWindows();
    }
}

TEST (Ebur128State, ResetsKeepOrClearWhatTheyPromise)
{
    Ebur128State state;
    ASSERT_TRUE (state.create (2, 48000, Ebur128State::measurementMode));
    // Five seconds of interleaved stereo, long enough to fill a 3 s window and leave short-term
    // entries behind.
    std::vector<float> tone (48000 * 2 * 5);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / 48000.0);
    state.addFrames (tone.data(), tone.size() / 2);

    double integrated = 0;
    ASSERT_TRUE (state.integrated (integrated));
    EXPECT_TRUE (state.hasShortTermEntries());

    // Clearing the filters must leave the measurement gathered so far as it was, to the last
    // digit.
    state.resetFilters();
    double after = 0;
    ASSERT_TRUE (state.integrated (after));
    EXPECT_DOUBLE_EQ (after, integrated);

    state.resetFull();
    EXPECT_FALSE (state.hasShortTermEntries());
    ASSERT_TRUE (state.integrated (after));
    EXPECT_TRUE (std::isinf (after));

    // Without a create there is no library state behind the object. Resets must then do nothing
    // and readings return false.
    Ebur128State none;
    EXPECT_FALSE (none.hasShortTermEntries());
    none.resetFull();
    none.resetPeaks();
    EXPECT_FALSE (none.momentary (after));
}
