#pragma once

#include "frame/AnalysisBus.h"
#include "frame/DisplayFrameRing.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Clearweave
{

/** One analysis snapshot for the editor, made per spectral hop while the editor is open. Rows
    hold 512 points from 20 Hz to 20 kHz on a logarithmic axis: 0 Main input and 1 output spectrum
    in dB, 2 and 3 the key spectrum in dB for lanes A and B, 4 and 5 the cut in dB of lanes A and B. */
struct DisplayFrame
{
    static constexpr int numPoints = 512;
    static constexpr int numRows = 6;

    float rows[numRows][numPoints] {};
    float reduction[2] {};
    std::int64_t samplePosition = 0;
    std::uint32_t generation = 0;
    bool midSide = true; // lanes A and B are Mid and Side, else both the linked lane
};

/** What Clearweave's audio thread publishes for its editor: no peak maxima and no scope
    samples, but the channel counts, the key's peak, the two lanes' largest cuts and, while an
    editor is open, display frames. Every field the editor reads is an atomic. */
struct UnmaskBus
{
    std::atomic<int> channels { 2 };
    std::atomic<int> sidechainChannels { 0 };
    std::atomic<float> sampleRate { 48000.0f };
    std::atomic<float> keyPeak { 0.0f };
    std::array<std::atomic<float>, 2> reduction {};
    std::atomic<int> editorOpen { 0 };
    Frame::GenerationCounter generation { 0 };
    Frame::DisplayFrameRing<DisplayFrame, 8> display;
};

} // namespace Clearweave
