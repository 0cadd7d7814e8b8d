#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <type_traits>

namespace Frame
{

/** A single-producer single-consumer ring of whole display frames (records of any trivially
    copyable type, such as several rows of spectrum points), for engines that hand the editor a
    finished analysis snapshot per hop. The producer fills a slot in place between JUCE's
    prepareToWrite and finishedWrite, so the reader never sees a partly written frame. A full ring
    keeps one slot free and drops the new frame. */
template <typename Frame, int Slots = 8>
class DisplayFrameRing
{
public:
    static_assert (std::is_trivially_copyable_v<Frame>);
    static constexpr int slots = Slots;

    /** Audio thread: copies a finished frame in; false when the ring was full and it was dropped. */
    bool push (const Frame& frame) noexcept
    {
        return pushWith ([&frame] (Frame& slot) { slot = frame; });
    }

    /** Audio thread: lets fill (Frame&) write a frame straight into a free slot; false (and fill
        not called) when the ring is full. */
    template <typename Fill>
    bool pushWith (Fill&& fill) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (1, start1, size1, start2, size2);

        if (size1 + size2 == 0)
            return false;

        fill (frames[(size_t) (size1 > 0 ? start1 : start2)]);
        fifo.finishedWrite (1);
        return true;
    }

    /** Message thread: hands up to maxFrames waiting frames, oldest first, to sink (const Frame&);
        returns how many. */
    template <typename Sink>
    int drain (Sink&& sink, int maxFrames = Slots)
    {
        int count = 0;

        for (; count < maxFrames; ++count)
        {
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo.prepareToRead (1, start1, size1, start2, size2);

            if (size1 + size2 == 0)
                break;

            sink (frames[(size_t) (size1 > 0 ? start1 : start2)]);
            fifo.finishedRead (1);
        }

        return count;
    }

    int numReady() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { Slots };
    std::array<Frame, (size_t) Slots> frames {};
};

} // namespace Frame
