#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace Tubevane::TV
{

/** A decoded cabinet impulse response. Shared read-only by the processor, the convolver builder
    and the editor; a loader sets sourceFile before handing it out, nothing changes it after. */
struct IR
{
    juce::MemoryBlock wavBytes;
    juce::String displayName;
    juce::String sha256;
    juce::File sourceFile;
    double sampleRate = 48000.0;
    int numChannels = 0;
    int numSamples = 0;

    /** Channel 0 and 1; a mono file fills both with the same samples. */
    std::array<std::vector<float>, 2> channelSamples;
};

using IRPointer = std::shared_ptr<const IR>;

/** The limits every impulse response obeys. Files are never cropped to fit them. */
namespace Limits
{
    inline constexpr juce::int64 minBytes = 44;
    inline constexpr juce::int64 maxBytes = 8388608;
    inline constexpr double minRate = 8000.0;
    inline constexpr double maxRate = 384000.0;
    inline constexpr double maxSeconds = 2.0;
    inline constexpr float maxMagnitude = 64.0f;
}

/** The status texts of refused impulse responses. */
namespace Texts
{
    inline const juce::String wrongFile { "Choose a WAV of at most 8 MB and 2 seconds." };
    inline const juce::String cannotRead { "Cannot read WAV." };
    inline const juce::String embeddedSize { "Invalid embedded WAV size." };
    inline const juce::String wrongFormat { "IR must be mono/stereo WAV, 8-384 kHz, no longer than 2 seconds. File was not cropped." };
    inline const juce::String decodingFailed { "WAV decoding failed." };
    inline const juce::String unsafeSamples { "IR contains non-finite or unsafe samples." };
}

/** Asked between reads and steps; true means stop: the caller is going away or was cancelled. */
using StopCheck = std::function<bool()>;

/** True for a file the browser offers: extension "wav" in any case, 44 bytes to 8 MB, and a WAV
    header of 1 or 2 channels at 8 to 384 kHz holding 1 frame to 2 seconds. Nothing is decoded. */
bool isSuitableIrFile (const juce::File& file);

/** Reads and decodes a WAV file; null with the reason in error when it fails or was stopped.
    The whole file is read in pieces, asking shouldStop between them. */
std::shared_ptr<IR> readIrFile (const juce::File& file, juce::String& error, const StopCheck& shouldStop = {});

/** Decodes WAV bytes (a file's content or an embedded copy); null with the reason in error. */
std::shared_ptr<IR> decodeIr (const juce::MemoryBlock& bytes, const juce::String& displayName, juce::String& error);

/** Both channels resampled to targetRate with a 97-tap Hann-windowed sinc whose cutoff is the
    lower Nyquist limit; the sum of the taps (the response's overall gain) is kept. A response
    already at the target rate comes back as a copy. */
std::array<std::vector<float>, 2> resampleIr (const IR& ir, double targetRate, const StopCheck& shouldStop = {});

/** The length resampleIr gives a response of numSamples frames at a rate ratio. */
int resampledLength (int numSamples, double ratio) noexcept;

/** The largest sample magnitude of both channels; infinity when a sample is not finite. */
float peakMagnitude (const IR& ir) noexcept;

/** True for a response without a sample above the smallest normal float: a cabinet that plays
    silence, which no gain can bring back. */
bool isSilent (const IR& ir) noexcept;

/** True for a path text that names a location on another machine (\\server\share, //server/share)
    or a device: such paths from shared documents are never opened. */
bool isNetworkPath (const juce::String& path) noexcept;

} // namespace Tubevane::TV
