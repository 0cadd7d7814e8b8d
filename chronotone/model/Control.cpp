/*
 * Makes bypass words from a shared counter, so a later change gets a larger word, and stores them
 * with compare-exchange so that racing writers agree on one winner.
 */
#include "Control.h"

namespace Chronotone
{

namespace
{
    // Numbers bypass changes across every instance of the module.
    std::atomic<uint64_t> bypassGeneration { 0 };
}

uint64_t makeBypassWord (bool bypassed) noexcept
{
    return bypassGeneration.fetch_add (1) * 2 + 2 + (bypassed ? 1 : 0);
}

bool storeBypassWordIfLarger (std::atomic<uint64_t>& target, uint64_t word) noexcept
{
    auto stored = target.load();

    // A failed exchange reloads stored, so the loop also ends once another writer has put in an
    // equal or larger word.
    while (stored < word)
        if (target.compare_exchange_weak (stored, word))
            return true;

    return false;
}

bool storeInitialBypassWord (std::atomic<uint64_t>& target, bool bypassed) noexcept
{
    uint64_t expected = 0;
    return target.compare_exchange_strong (expected, bypassed ? 3 : 2);
}

} // namespace Chronotone
