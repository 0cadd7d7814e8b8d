/*
 * Passes ownership across the audio thread boundary: a finished rig waits in one atomic slot until
 * claimed, and spent objects return through a ring that drain empties.
 */
#include "RigHandOver.h"

namespace Tubevane
{

bool RetiredQueue::retire (std::unique_ptr<CabinetConvolver>& convolver, std::unique_ptr<PreparedRig>& rig) noexcept
{
    const auto scope = fifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;

    auto& slot = slots[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    slot.convolver = std::move (convolver);
    slot.rig = std::move (rig);
    return true;
}

void RetiredQueue::drain()
{
    const std::scoped_lock lock (retireLock);
    const auto ready = fifo.getNumReady();
    // The scope gives the slots back to the writer only when drain returns, so retire finds them
    // already emptied and its moves delete nothing.
    const auto scope = fifo.read (ready);

    const auto free = [this] (int start, int count) {
        for (int i = start; i < start + count; ++i)
        {
            auto& slot = slots[(size_t) i];
            slot.convolver.reset();
            slot.rig.reset();
        }
    };

    free (scope.startIndex1, scope.blockSize1);
    free (scope.startIndex2, scope.blockSize2);
}

void PendingRig::publish (std::unique_ptr<PreparedRig> rig) noexcept
{
    // Emptying the slot first means the audio thread can no longer claim the displaced rig while
    // its convolver is moved out. A null rig just leaves the slot empty.
    std::unique_ptr<PreparedRig> displaced (slot.exchange (nullptr, std::memory_order_acq_rel));

    if (rig != nullptr && displaced != nullptr && ! rig->hasConvolver && displaced->hasConvolver)
    {
        rig->convolver = std::move (displaced->convolver);
        rig->hasConvolver = true;
    }

    slot.store (rig.release(), std::memory_order_release);
}

} // namespace Tubevane
