#pragma once

// Marks the span in which an effect's own code handles a block, so that a test host can tell
// the effect's locks, sleeps and file calls apart from those of the plug-in client around it.
// The hook is only resolved when the loading program defines it; elsewhere this is a no-op.

#if defined(__GNUC__) && defined(__ELF__)
extern "C" __attribute__ ((weak, visibility ("default"))) void velmoraRealtimeSection (int entering) noexcept;
#endif

namespace Frame
{

struct RealtimeSection
{
    RealtimeSection() noexcept { notify (1); }
    ~RealtimeSection() { notify (0); }

    RealtimeSection (const RealtimeSection&) = delete;
    RealtimeSection& operator= (const RealtimeSection&) = delete;

private:
    static void notify ([[maybe_unused]] int entering) noexcept
    {
       #if defined(__GNUC__) && defined(__ELF__)
        if (&velmoraRealtimeSection != nullptr)
            velmoraRealtimeSection (entering);
       #endif
    }
};

} // namespace Frame
