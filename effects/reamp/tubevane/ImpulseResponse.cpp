/*
 * Reads WAV impulse responses from disk or memory, checks them and converts them to another sample
 * rate. A file passes through readIrFile(), which loads its bytes, into decodeIr(), which walks
 * the chunk headers first and lets JUCE's reader decode only what that walk accepts.
 * isSuitableIrFile() makes the header checks alone, without decoding samples. A decoded response
 * has two channels of equal length with finite, bounded samples, and resampleIr() relies on those
 * two channels. Failures give a null pointer and an error text.
 */
#include "ImpulseResponse.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace Tubevane::TV
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** What a look at a WAV's chunk headers found, before JUCE's reader sees the bytes. */
    enum class Structure
    {
        usable,     // every chunk lies inside the bytes and the format is PCM or float
        truncated,  // as usable, but the data chunk claims more bytes than there are
        refused     // not a WAV this plug-in decodes
    };

    // The unsigned cast matters when the value is widened to 64 bits: a size of 0xfffffff0 must
    // stay large and positive instead of turning negative and passing the size checks.
    juce::uint32 readLittleEndian32 (juce::InputStream& in) { return (juce::uint32) in.readInt(); }

    /** Walks the RIFF chunk list without reading any chunk's content but the format: a chunk
        whose declared size runs past the end of the bytes would make the reader reserve that
        size (up to 4 GB) for metadata, and compressed or Vorbis formats are no impulse
        responses. The data chunk may be cut short; it is reported so, not refused. */
    Structure inspectStructure (juce::InputStream& in)
    {
        // Two bounds are at work below: total is what the stream really holds and decides whether
        // a chunk fits, while end is what the header declares and decides where the walk stops.
        const auto total = in.getTotalLength();

        if (total < Limits::minBytes || ! in.setPosition (0))
            return Structure::refused;

        const auto riff = readLittleEndian32 (in);
        const auto rf64 = riff == (juce::uint32) juce::ByteOrder::littleEndianInt ("RF64");

        if (riff != (juce::uint32) juce::ByteOrder::littleEndianInt ("RIFF") && ! rf64)
            return Structure::refused;

        const auto riffSize = (juce::int64) readLittleEndian32 (in);

        if (readLittleEndian32 (in) != (juce::uint32) juce::ByteOrder::littleEndianInt ("WAVE"))
            return Structure::refused;

        // RF64 keeps its real sizes in the ds64 chunk, so the walk may run to the end of the bytes
        // until that chunk has been read.
        auto end = rf64 ? total : std::min (total, (juce::int64) 8 + riffSize);
        juce::int64 rf64DataSize = -1;
        auto sawFormat = false, sawData = false, truncated = false;

        // A chunk header takes 8 bytes, an id and a size; fewer bytes left over end the walk
        // without an error.
        while (in.getPosition() + 8 <= end)
        {
            const auto id = readLittleEndian32 (in);
            auto size = (juce::int64) readLittleEndian32 (in);
            const auto start = in.getPosition();
            const auto remaining = total - start;

            if (id == (juce::uint32) juce::ByteOrder::littleEndianInt ("ds64"))
            {
                // The 28 bytes are three 64-bit sizes and a 32-bit table length; only the first
                // two sizes are read here.
                if (! rf64 || size < 28 || size > remaining)
                    return Structure::refused;

                const auto fileSize = in.readInt64();
                rf64DataSize = in.readInt64();

                if (fileSize < 0 || rf64DataSize < 0)
                    return Structure::refused;

                end = std::min (total, (juce::int64) 8 + fileSize);
            }
            else if (id == (juce::uint32) juce::ByteOrder::littleEndianInt ("fmt "))
            {
                if (size < 16 || size > remaining)
                    return Structure::refused;

                const auto format = (juce::uint16) in.readShort();
                // Skips channel count (2 bytes), sample rate (4), byte rate (4) and block
                // alignment (2) to reach the bit depth; JUCE's reader supplies the first two
                // later.
                in.skipNextBytes (12);
                const auto bits = (juce::uint16) in.readShort();
                auto isFloat = format == 3;

                // The extensible format names its real encoding in a sub-format GUID, whose first
                // two bytes hold the ordinary format code. The 8 bytes skipped before it are the
                // extension size, the valid bits and the channel mask.
                if (format == 0xfffe)
                {
                    if (size < 40)
                        return Structure::refused;

                    in.skipNextBytes (8);
                    const auto subFormat = (juce::uint16) in.readShort();

                    if (subFormat != 1 && subFormat != 3)
                        return Structure::refused;

                    isFloat = subFormat == 3;
                }
                else if (format != 1 && format != 3)
                {
                    return Structure::refused;
                }

                // Float is accepted at 32 bits only, PCM at 8, 16, 24 or 32.
                if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
                    return Structure::refused;

                sawFormat = true;
            }
            else if (id == (juce::uint32) juce::ByteOrder::littleEndianInt ("data"))
            {
                // In RF64 a data size of 0xffffffff refers to the ds64 chunk, which therefore
                // counts only if it came earlier.
                if (rf64 && size == 0xffffffff && rf64DataSize >= 0)
                    size = rf64DataSize;

                truncated = truncated || size > remaining;
                sawData = true;
            }
            else if (size > remaining)
            {
                return Structure::refused;
            }

            // Chunks start at even offsets, so an odd size has a pad byte: 5 bytes from offset 20
            // put the next header at 26.
            const auto next = start + size + (size & 1);

            if (next > end || ! in.setPosition (next))
                break;
        }

        // The order of the two chunks does not matter, but both must have been met before the walk
        // ended.
        if (! sawFormat || ! sawData)
            return Structure::refused;

        return truncated ? Structure::truncated : Structure::usable;
    }

    bool hasWavExtension (const juce::File& file) { return file.getFileExtension().equalsIgnoreCase (".wav"); }

    bool isAllowedSize (juce::int64 size) noexcept { return size >= Limits::minBytes && size <= Limits::maxBytes; }

    /** True when a reader reports what an impulse response may be: 1 or 2 channels, 8 to 384 kHz,
        at least one frame and no more than two seconds. */
    bool isWithinFormatLimits (const juce::AudioFormatReader& reader) noexcept
    {
        // The rate is checked ahead of the length because the longest allowed length is derived
        // from it.
        const auto rate = reader.sampleRate;
        return reader.numChannels >= 1 && reader.numChannels <= 2 && std::isfinite (rate) && rate >= Limits::minRate
            && rate <= Limits::maxRate && reader.lengthInSamples > 0 && (double) reader.lengthInSamples <= Limits::maxSeconds * rate;
    }

    std::unique_ptr<juce::AudioFormatReader> openReader (juce::InputStream* stream)
    {
        juce::WavAudioFormat wav;
        // The reader takes ownership of the stream, and true has it deleted when opening fails as
        // well, so callers hand it over and must not touch it again.
        return std::unique_ptr<juce::AudioFormatReader> (wav.createReaderFor (stream, true));
    }
}

//==============================================================================
bool isSuitableIrFile (const juce::File& file)
{
    if (! hasWavExtension (file) || ! file.existsAsFile() || ! isAllowedSize (file.getSize()))
        return false;

    auto stream = std::make_unique<juce::FileInputStream> (file);

    // The walk leaves the stream somewhere inside the file, so it has to be rewound before the
    // reader parses it from the start. A truncated file gets past this point, as only refused is
    // turned away here.
    if (! stream->openedOk() || inspectStructure (*stream) == Structure::refused || ! stream->setPosition (0))
        return false;

    const auto reader = openReader (stream.release());
    return reader != nullptr && isWithinFormatLimits (*reader);
}

std::shared_ptr<IR> readIrFile (const juce::File& file, juce::String& error, const StopCheck& shouldStop)
{
    // The size is checked before the memory is reserved and stays the reference for the whole
    // read, so a file that shrinks meanwhile ends as an error below.
    const auto size = file.getSize();

    if (! hasWavExtension (file) || ! isAllowedSize (size))
    {
        error = Texts::wrongFile;
        return nullptr;
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        error = Texts::cannotRead;
        return nullptr;
    }

    // In pieces, so that a job asked to stop does not read 8 MB first.
    juce::MemoryBlock bytes ((size_t) size);
    // Pieces of 65536 bytes: a file of 100000 bytes takes a read of 65536 and one of 34464 when
    // each is served in full, with the stop check before both.
    constexpr int piece = 1 << 16;
    juce::int64 done = 0;

    while (done < size)
    {
        if (shouldStop && shouldStop())
        {
            // A stopped job looks like an unreadable file to the caller, which has to consult its
            // own stop state to tell them apart.
            error = Texts::cannotRead;
            return nullptr;
        }

        const auto wanted = (int) std::min<juce::int64> (piece, size - done);
        const auto got = stream.read (static_cast<char*> (bytes.getData()) + done, wanted);

        if (got <= 0)
            break;

        done += got;
    }

    if (done != size || stream.getStatus().failed())
    {
        error = Texts::cannotRead;
        return nullptr;
    }

    auto ir = decodeIr (bytes, file.getFileName(), error);

    // Only this path sets sourceFile; a response decoded straight from memory keeps the default.
    if (ir != nullptr)
        ir->sourceFile = file;

    return ir;
}

std::shared_ptr<IR> decodeIr (const juce::MemoryBlock& bytes, const juce::String& displayName, juce::String& error)
{
    if (! isAllowedSize ((juce::int64) bytes.getSize()))
    {
        error = Texts::embeddedSize;
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    auto structure = Structure::refused;

    {
        // Neither stream copies the bytes; this works because both the probe and the reader are
        // gone before the caller's block can be.
        juce::MemoryInputStream probe (bytes, false);
        structure = inspectStructure (probe);
    }

    if (structure != Structure::refused)
        reader = openReader (new juce::MemoryInputStream (bytes, false));

    if (reader == nullptr || ! isWithinFormatLimits (*reader))
    {
        error = Texts::wrongFormat;
        return nullptr;
    }

    auto ir = std::make_shared<IR>();
    ir->wavBytes = bytes;
    ir->displayName = displayName;
    // The hash covers the whole file, metadata included, so equal samples in different files can
    // have different hashes.
    ir->sha256 = juce::SHA256 (bytes).toHexString();
    ir->sampleRate = reader->sampleRate;
    ir->numChannels = (int) reader->numChannels;
    // The narrowing casts and the buffer below depend on the format check above, which has bounded
    // both channel count and length.
    ir->numSamples = (int) reader->lengthInSamples;

    // A data chunk cut short would read as trailing silence: refused, never cropped or padded.
    juce::AudioBuffer<float> decoded (ir->numChannels, ir->numSamples);
    decoded.clear();

    if (structure == Structure::truncated || ! reader->read (&decoded, 0, ir->numSamples, 0, true, true))
    {
        error = Texts::decodingFailed;
        return nullptr;
    }

    for (int c = 0; c < 2; ++c)
    {
        // A mono response is copied into both channels, so later code can read two without asking;
        // numChannels still says 1.
        const auto* source = decoded.getReadPointer (std::min (c, ir->numChannels - 1));
        auto& channel = ir->channelSamples[(size_t) c];
        channel.assign (source, source + ir->numSamples);

        for (const auto x : channel)
        {
            // The finite test is needed beside the limit, since a comparison with NaN is false and
            // would let it through.
            if (! std::isfinite (x) || std::abs (x) > Limits::maxMagnitude)
            {
                error = Texts::unsafeSamples;
                return nullptr;
            }
        }
    }

    return ir;
}

//==============================================================================
int resampledLength (int numSamples, double ratio) noexcept
{
    // The 49 extra input samples give the filter's tail room to ring out after the last sample:
    // 1000 samples at ratio 2 become 1049 x 2 = 2098.
    return (int) std::ceil ((numSamples + 49) * ratio);
}

// Windowed-sinc interpolation: each output sample is a weighted sum of up to 97 input samples
// around its position in the source. Both rates must be above 0. At equal rates the samples come
// back unchanged, and a stopped call returns two empty vectors.
std::array<std::vector<float>, 2> resampleIr (const IR& ir, double targetRate, const StopCheck& shouldStop)
{
    const auto ratio = targetRate / ir.sampleRate;

    if (ratio == 1.0)
        return ir.channelSamples;

    const auto n = ir.numSamples;
    const auto length = resampledLength (n, ratio);
    // Going down in rate, the sinc's corner moves to the new Nyquist frequency to prevent
    // aliasing: 96 to 48 kHz gives 0.5. Going up it stays at 1.
    const auto cutoff = std::min (1.0, ratio);
    std::array<std::vector<float>, 2> out;

    for (auto& channel : out)
        channel.assign ((size_t) std::max (0, length), 0.0f);

    const auto* x0 = ir.channelSamples[0].data();
    const auto* x1 = ir.channelSamples[1].data();

    // Per output sample the sine of the sinc and the cosine of the window are stepped from tap to
    // tap by a fixed rotation (one unit of distance less per tap), so that only the first tap of
    // each output needs the trigonometric functions.
    const std::complex<double> sincStep = std::polar (1.0, -pi * cutoff);
    const std::complex<double> windowStep = std::polar (1.0, -pi / 49.0);

    for (int j = 0; j < length; ++j)
    {
        // Asked once per 4096 output samples, the first included, to keep the check cheap.
        if ((j & 4095) == 0 && shouldStop && shouldStop())
            return {};

        const auto t = (double) j / ratio;
        const auto centre = (int) std::floor (t);
        // For t = 100.25 the taps run from 52 to 148, so the distance d goes from 48.25 to -47.75
        // and stays within the window's half width of 49.
        const auto first = std::max (0, centre - 48);
        const auto last = std::min (n - 1, centre + 48);

        // Near the end of the tail no input sample is in reach and the output keeps its 0: with
        // 1000 samples, t = 1048 gives first = 1000 and last = 999.
        if (first > last)
            continue;

        auto d = t - (double) first;
        auto sinc = std::polar (1.0, pi * cutoff * d);
        auto window = std::polar (1.0, pi * d / 49.0);
        double sum0 = 0.0, sum1 = 0.0;

        for (int k = first; k <= last; ++k)
        {
            const auto z = cutoff * d;
            // When the output falls exactly on an input sample the quotient would be 0 / 0; the
            // sinc's limit there is 1.
            const auto s = std::abs (z) < 1.0e-10 ? 1.0 : sinc.imag() / (pi * z);
            // A Hann window over the distance: 1 at d = 0, 0.5 at 24.5 and 0 at 49.
            const auto w = std::abs (d) < 49.0 ? 0.5 + 0.5 * window.real() : 0.0;
            const auto weight = cutoff * s * w;
            sum0 += (double) x0[k] * weight;
            sum1 += (double) x1[k] * weight;

            // All three must step together, as the two rotations stand for the sine and cosine at
            // this same d.
            d -= 1.0;
            sinc *= sincStep;
            window *= windowStep;
        }

        // Keeps the gain of a convolution independent of the rate: at ratio 2 twice as many taps
        // add up, so each is halved.
        out[0][(size_t) j] = (float) (sum0 / ratio);
        out[1][(size_t) j] = (float) (sum1 / ratio);
    }

    return out;
}

// One NaN or infinity anywhere makes the result infinite, and it stays so because no later finite
// sample exceeds it. An empty response gives 0.
float peakMagnitude (const IR& ir) noexcept
{
    auto peak = 0.0f;

    for (const auto& channel : ir.channelSamples)
        for (const auto x : channel)
            peak = std::isfinite (x) ? std::max (peak, std::abs (x)) : std::numeric_limits<float>::infinity();

    return peak;
}

bool isSilent (const IR& ir) noexcept
{
    // Peaks no larger than the smallest normal float count as silence, denormals included; a
    // response with a non-finite sample does not, its peak being infinite.
    return peakMagnitude (ir) <= std::numeric_limits<float>::min();
}

// Judges the text alone and never touches the file system: two leading separators of either kind,
// after leading spaces, mean a network path. A path on a drive letter gives false, whatever that
// drive is.
bool isNetworkPath (const juce::String& path) noexcept
{
    const auto text = path.trimStart();
    const auto isSeparator = [] (juce::juce_wchar c) { return c == '\\' || c == '/'; };
    return text.length() >= 2 && isSeparator (text[0]) && isSeparator (text[1]);
}

} // namespace Tubevane::TV
