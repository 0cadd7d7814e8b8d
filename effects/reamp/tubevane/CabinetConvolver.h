#pragma once

namespace Tubevane
{

/** The cabinet's place in the rig until its convolver arrives: an object the processor owns,
    fades between, resets and retires like the real one. It holds no response, and the engine's
    stand-in never asks it for a sample. */
class CabinetConvolver
{
public:
    /** Restarts from silence; the response stays. */
    void reset() noexcept { ++resets; }

    /** How many times it was reset. */
    int getResetCount() const noexcept { return resets; }

    /** The gain that peak-normalises the response. */
    float normGain = 1.0f;

private:
    int resets = 0;
};

} // namespace Tubevane
