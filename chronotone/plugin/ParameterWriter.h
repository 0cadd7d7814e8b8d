#pragma once

namespace Chronotone
{

class Processor;

/** The processor that is writing host parameters itself on the calling thread (null when none),
    so that its own parameter listener ignores the echo. */
const Processor* currentParameterWriter() noexcept;

/** Names the processor as the calling thread's parameter writer for its lifetime (nested
    writers restore the previous one). */
class ScopedParameterWriter
{
public:
    explicit ScopedParameterWriter (const Processor& writer) noexcept;
    ~ScopedParameterWriter();

    ScopedParameterWriter (const ScopedParameterWriter&) = delete;
    ScopedParameterWriter& operator= (const ScopedParameterWriter&) = delete;

    /** One thread's writer. */
    struct Slot;

private:
    Slot* slot = nullptr;
    const Processor* previous = nullptr;
    bool owner = false;
};

} // namespace Chronotone
