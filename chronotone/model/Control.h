#pragma once

#include <atomic>
#include <cstdint>

namespace Chronotone
{

/** The per-modification switches the audio thread reads: whether a region plays its original
    (neutral) sound instead of its edit. Shared between the engine, the processors and the
    playback renderer; it lives as long as its modification's state in the engine. */
struct Control
{
    std::atomic<bool> bypass { false };            // initial bypass, read while the word is 0
    std::atomic<bool> compareOriginal { false };
    std::atomic<bool> hostBypass { false };        // the host bypasses the instance that renders
    std::atomic<uint64_t> bypassWord { 0 };        // 0, or a generation-tagged word (bit 0 = bypassed)

    /** The region's bypass: the word's low bit when a word was stored, else the initial byte. */
    bool effectiveBypass() const noexcept
    {
        const auto word = bypassWord.load();
        return word != 0 ? (word & 1) != 0 : bypass.load();
    }

    /** True when the region plays its original audio for any reason. */
    bool playsOriginal() const noexcept
    {
        return effectiveBypass() || hostBypass.load() || compareOriginal.load();
    }
};

/** A new bypass word: the module-wide bypass generation (taken, then raised) x 2 + 2, plus 1
    when bypassed. A word is never 0 or 1, and a later change always makes a larger word. */
uint64_t makeBypassWord (bool bypassed) noexcept;

/** Stores the word only while the stored one is smaller, so the newest change wins whatever
    order concurrent writers arrive in. True when it was stored. */
bool storeBypassWordIfLarger (std::atomic<uint64_t>& target, uint64_t word) noexcept;

/** Sets the word to 2 (off) or 3 (on) only where no word was stored yet. True when stored. */
bool storeInitialBypassWord (std::atomic<uint64_t>& target, bool bypassed) noexcept;

} // namespace Chronotone
