#include "CabinetConvolver.h"

#include "frame/dsp/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tubevane
{

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** The dot product of the 64 reversed head taps with the last 64 inputs. */
    inline float headSum (const float* taps, const float* inputs) noexcept
    {
       #if FRAME_SIMD_X86
        auto a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();

        for (int k = 0; k < CabinetConvolver::blockSize; k += 16)
        {
            a = _mm_add_ps (a, _mm_mul_ps (_mm_load_ps (taps + k), _mm_loadu_ps (inputs + k)));
            b = _mm_add_ps (b, _mm_mul_ps (_mm_load_ps (taps + k + 4), _mm_loadu_ps (inputs + k + 4)));
            c = _mm_add_ps (c, _mm_mul_ps (_mm_load_ps (taps + k + 8), _mm_loadu_ps (inputs + k + 8)));
            d = _mm_add_ps (d, _mm_mul_ps (_mm_load_ps (taps + k + 12), _mm_loadu_ps (inputs + k + 12)));
        }

        const auto sum = _mm_add_ps (_mm_add_ps (a, b), _mm_add_ps (c, d));
        const auto high = _mm_movehl_ps (sum, sum);
        const auto pair = _mm_add_ps (sum, high);
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
       #else
        std::array<float, 4> lanes {};

        for (int k = 0; k < CabinetConvolver::blockSize; k += 4)
            for (int l = 0; l < 4; ++l)
                lanes[(size_t) l] += taps[k + l] * inputs[k + l];

        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
       #endif
    }

    /** accumulator += x * h over all bins (complex, split form). */
    inline void multiplyAdd (float* __restrict accumulator, const float* __restrict x, const float* __restrict h) noexcept
    {
        constexpr int n = CabinetConvolver::bins;

        for (int b = 0; b < n; ++b)
        {
            const auto xr = x[b], xi = x[n + b], hr = h[b], hi = h[n + b];
            accumulator[b] += xr * hr - xi * hi;
            accumulator[n + b] += xr * hi + xi * hr;
        }
    }

    /** The partitions of one slice: accumulator += delay line[(write slot - i) mod P] x response i
        for i in from..to-1. The kernels walk the bins in register-wide groups and keep each
        group's sums in registers over all partitions of the slice. */
    using SliceKernel = void (*) (float*, const float* delayLine, const float* response, int stride, int writeSlot, int partitions,
                                  int from, int to) noexcept;

    void slicePlain (float* accumulator, const float* delayLine, const float* response, int stride, int writeSlot, int partitions,
                     int from, int to) noexcept
    {
        for (int i = from; i < to; ++i)
        {
            const auto slot = (writeSlot - i + partitions) % partitions;
            multiplyAdd (accumulator, delayLine + (size_t) slot * (size_t) stride, response + (size_t) i * (size_t) stride);
        }
    }

   #if FRAME_SIMD_X86
    void sliceSse (float* accumulator, const float* delayLine, const float* response, int stride, int writeSlot, int partitions,
                   int from, int to) noexcept
    {
        constexpr int n = CabinetConvolver::bins;

        for (int b = 0; b < n; b += 4)
        {
            auto re = _mm_loadu_ps (accumulator + b), im = _mm_loadu_ps (accumulator + n + b);
            auto slot = (writeSlot - from + partitions) % partitions;

            for (int i = from; i < to; ++i)
            {
                const auto* x = delayLine + (size_t) slot * (size_t) stride;
                const auto* h = response + (size_t) i * (size_t) stride;
                const auto xr = _mm_loadu_ps (x + b), xi = _mm_loadu_ps (x + n + b);
                const auto hr = _mm_loadu_ps (h + b), hi = _mm_loadu_ps (h + n + b);
                re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi)));
                im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr)));
                slot = slot == 0 ? partitions - 1 : slot - 1;
            }

            _mm_storeu_ps (accumulator + b, re);
            _mm_storeu_ps (accumulator + n + b, im);
        }
    }
   #endif

   #if FRAME_SIMD_AVX
    FRAME_SIMD_BEGIN_AVX
    void sliceAvx (float* accumulator, const float* delayLine, const float* response, int stride, int writeSlot, int partitions,
                   int from, int to) noexcept
    {
        constexpr int n = CabinetConvolver::bins;
        constexpr int wide = 64; // eight groups of eight bins, then one of four

        for (int b = 0; b < wide; b += 8)
        {
            auto re = _mm256_loadu_ps (accumulator + b), im = _mm256_loadu_ps (accumulator + n + b);
            auto slot = (writeSlot - from + partitions) % partitions;

            for (int i = from; i < to; ++i)
            {
                const auto* x = delayLine + (size_t) slot * (size_t) stride;
                const auto* h = response + (size_t) i * (size_t) stride;
                const auto xr = _mm256_loadu_ps (x + b), xi = _mm256_loadu_ps (x + n + b);
                const auto hr = _mm256_loadu_ps (h + b), hi = _mm256_loadu_ps (h + n + b);
                re = _mm256_add_ps (re, _mm256_sub_ps (_mm256_mul_ps (xr, hr), _mm256_mul_ps (xi, hi)));
                im = _mm256_add_ps (im, _mm256_add_ps (_mm256_mul_ps (xr, hi), _mm256_mul_ps (xi, hr)));
                slot = slot == 0 ? partitions - 1 : slot - 1;
            }

            _mm256_storeu_ps (accumulator + b, re);
            _mm256_storeu_ps (accumulator + n + b, im);
        }

        auto re = _mm_loadu_ps (accumulator + wide), im = _mm_loadu_ps (accumulator + n + wide);
        auto slot = (writeSlot - from + partitions) % partitions;

        for (int i = from; i < to; ++i)
        {
            const auto* x = delayLine + (size_t) slot * (size_t) stride;
            const auto* h = response + (size_t) i * (size_t) stride;
            const auto xr = _mm_loadu_ps (x + wide), xi = _mm_loadu_ps (x + n + wide);
            const auto hr = _mm_loadu_ps (h + wide), hi = _mm_loadu_ps (h + n + wide);
            re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi)));
            im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr)));
            slot = slot == 0 ? partitions - 1 : slot - 1;
        }

        _mm_storeu_ps (accumulator + wide, re);
        _mm_storeu_ps (accumulator + n + wide, im);
    }
    FRAME_SIMD_END_AVX
   #endif

    SliceKernel pickSliceKernel() noexcept
    {
        Frame::Simd::Kernels<SliceKernel> kernels { slicePlain };
       #if FRAME_SIMD_X86
        kernels.sse2 = sliceSse;
       #endif
       #if FRAME_SIMD_AVX
        kernels.avx = sliceAvx;
       #endif
        return kernels.pick();
    }
}

float CabinetConvolver::normGainFor (const TV::IR& ir) noexcept
{
    const auto peak = TV::peakMagnitude (ir);
    return std::isfinite (peak) && peak > std::numeric_limits<float>::min() ? 1.0f / peak : 1.0f;
}

CabinetConvolver::CabinetConvolver (const TV::IR& ir, double sampleRate, const TV::StopCheck& shouldStop)
    : sliceKernel (pickSliceKernel())
{
    normGain = normGainFor (ir);

    for (int k = 0; k < fftSize / 2; ++k)
    {
        const auto a = -2.0 * pi * k / fftSize;
        twiddles[(size_t) k] = { (float) std::cos (a), (float) std::sin (a) };
    }

    for (int span = 2, at = 0; span <= fftSize; span *= 2)
    {
        for (int j = 0; j < span / 2; ++j, ++at)
        {
            const auto w = twiddles[(size_t) (j * (fftSize / span))];
            stageRe[(size_t) at] = w.real();
            stageIm[(size_t) at] = w.imag();
            stageImInverse[(size_t) at] = -w.imag();
        }
    }

    bitReversal[0] = 0;

    for (int i = 1; i < fftSize; ++i)
        bitReversal[(size_t) i] = (unsigned char) (((i & 1) << 6) | (bitReversal[(size_t) (i >> 1)] >> 1));

    const auto resampled = TV::resampleIr (ir, sampleRate, shouldStop);

    if (shouldStop && shouldStop())
        return;

    length = (int) resampled[0].size();
    partitions = length > blockSize ? (length - 1) / blockSize : 0;

    for (size_t c = 0; c < channels.size(); ++c)
    {
        auto& channel = channels[c];
        const auto& taps = resampled[c];

        for (int k = 0; k < std::min (length, blockSize); ++k)
            channel.head[(size_t) (blockSize - 1 - k)] = taps[(size_t) k];

        channel.response.resize ((size_t) partitions);
        channel.delayLine.resize ((size_t) partitions);

        for (int j = 0; j < partitions; ++j)
        {
            if ((j & 255) == 0 && shouldStop && shouldStop())
                return;

            channel.fftInput = {};
            const auto first = blockSize + blockSize * j;
            const auto count = std::min (blockSize, length - first);

            for (int k = 0; k < count; ++k)
                channel.fftInput.re[(size_t) k] = taps[(size_t) (first + k)];

            fft128 (channel.fftInput, channel.fftOutput, false);
            pack (channel.fftOutput, channel.response[(size_t) j]);
        }
    }

    complete = true;
}

void CabinetConvolver::pack (const SplitBuffer& spectrum, PartitionSpectrum& packed) noexcept
{
    packed.values.fill (0.0f);
    std::copy (spectrum.re.begin(), spectrum.re.begin() + fftSize / 2 + 1, packed.values.begin());
    std::copy (spectrum.im.begin(), spectrum.im.begin() + fftSize / 2 + 1, packed.values.begin() + bins);
}

void CabinetConvolver::fft128 (const Complex* input, Complex* output, bool inverse) const noexcept
{
    SplitBuffer in, out;

    for (size_t k = 0; k < (size_t) fftSize; ++k)
    {
        in.re[k] = input[k].real();
        in.im[k] = input[k].imag();
    }

    fft128 (in, out, inverse);

    for (size_t k = 0; k < (size_t) fftSize; ++k)
        output[k] = { out.re[k], out.im[k] };
}

void CabinetConvolver::fft128 (const SplitBuffer& input, SplitBuffer& output, bool inverse) const noexcept
{
    auto* re = output.re.data();
    auto* im = output.im.data();

    for (size_t k = 0; k < (size_t) fftSize; ++k)
    {
        re[bitReversal[k]] = input.re[k];
        im[bitReversal[k]] = input.im[k];
    }

    // Each butterfly: t = w x element (j + span / 2); element (j + span / 2) = element j - t;
    // element j += t. Spans of 8 and more take four butterflies side by side.
    const auto* stageImaginary = inverse ? stageImInverse.data() : stageIm.data();
    auto at = 0;

    for (int span = 2; span <= fftSize; span *= 2)
    {
        const auto half = span / 2;
        const auto* wr = stageRe.data() + at;
        const auto* wi = stageImaginary + at;

        for (int group = 0; group < fftSize; group += span)
        {
            auto* ar = re + group;
            auto* ai = im + group;
            auto* br = ar + half;
            auto* bi = ai + half;
            auto j = 0;

           #if FRAME_SIMD_X86
            for (; j + 4 <= half; j += 4)
            {
                const auto vwr = _mm_loadu_ps (wr + j), vwi = _mm_loadu_ps (wi + j);
                const auto vbr = _mm_load_ps (br + j), vbi = _mm_load_ps (bi + j);
                const auto var = _mm_load_ps (ar + j), vai = _mm_load_ps (ai + j);
                const auto tr = _mm_sub_ps (_mm_mul_ps (vwr, vbr), _mm_mul_ps (vwi, vbi));
                const auto ti = _mm_add_ps (_mm_mul_ps (vwr, vbi), _mm_mul_ps (vwi, vbr));
                _mm_store_ps (br + j, _mm_sub_ps (var, tr));
                _mm_store_ps (bi + j, _mm_sub_ps (vai, ti));
                _mm_store_ps (ar + j, _mm_add_ps (var, tr));
                _mm_store_ps (ai + j, _mm_add_ps (vai, ti));
            }
           #endif

            for (; j < half; ++j)
            {
                const auto tr = wr[j] * br[j] - wi[j] * bi[j];
                const auto ti = wr[j] * bi[j] + wi[j] * br[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] += tr;
                ai[j] += ti;
            }
        }

        at += half;
    }

    if (inverse)
    {
        for (size_t k = 0; k < (size_t) fftSize; ++k)
        {
            re[k] *= 1.0f / (float) fftSize;
            im[k] *= 1.0f / (float) fftSize;
        }
    }
}

void CabinetConvolver::reset() noexcept
{
    for (auto& channel : channels)
    {
        for (auto& spectrum : channel.delayLine)
            spectrum.values.fill (0.0f);

        channel.accumulator.values.fill (0.0f);
        channel.ring.fill (0.0f);
        channel.previousBlock.fill (0.0f);
        channel.tail.fill (0.0f);
    }

    writeSlot = 0;
    position = 0;
}

void CabinetConvolver::accumulateSlice (int slice) noexcept
{
    const auto from = (partitions - 1) * slice / slices + 1;
    const auto to = (partitions - 1) * (slice + 1) / slices + 1;

    if (from >= to)
        return;

    constexpr auto stride = (int) (sizeof (PartitionSpectrum) / sizeof (float));

    for (auto& channel : channels)
        sliceKernel (channel.accumulator.values.data(), channel.delayLine.front().values.data(), channel.response.front().values.data(),
                     stride, writeSlot, partitions, from, to);
}

void CabinetConvolver::finishBlock (Channel& channel) noexcept
{
    // Input: the previous block, then this one.
    std::copy (channel.previousBlock.begin(), channel.previousBlock.end(), channel.fftInput.re.begin());
    std::copy (channel.ring.begin(), channel.ring.begin() + blockSize, channel.fftInput.re.begin() + blockSize);
    channel.fftInput.im.fill (0.0f);
    std::copy (channel.ring.begin(), channel.ring.begin() + blockSize, channel.previousBlock.begin());

    fft128 (channel.fftInput, channel.fftOutput, false);
    auto& newest = channel.delayLine[(size_t) writeSlot];
    pack (channel.fftOutput, newest);
    multiplyAdd (channel.accumulator.values.data(), newest.values.data(), channel.response[0].values.data());

    // The whole Hermitian spectrum of the block's output, back to time.
    const auto& acc = channel.accumulator.values;

    for (size_t k = 0; k <= (size_t) fftSize / 2; ++k)
    {
        channel.fftInput.re[k] = acc[k];
        channel.fftInput.im[k] = acc[(size_t) bins + k];
    }

    for (size_t k = 1; k < (size_t) fftSize / 2; ++k)
    {
        channel.fftInput.re[(size_t) fftSize - k] = acc[k];
        channel.fftInput.im[(size_t) fftSize - k] = -acc[(size_t) bins + k];
    }

    fft128 (channel.fftInput, channel.fftOutput, true);
    std::copy (channel.fftOutput.re.begin() + blockSize, channel.fftOutput.re.end(), channel.tail.begin());

    channel.accumulator.values.fill (0.0f);
}

void CabinetConvolver::processSample (float inLeft, float inRight, float& outLeft, float& outRight) noexcept
{
    const float inputs[2] { inLeft, inRight };
    float outputs[2] {};

    for (size_t c = 0; c < 2; ++c)
    {
        auto& channel = channels[c];
        channel.ring[(size_t) position] = inputs[c];
        channel.ring[(size_t) (position + blockSize)] = inputs[c];
        outputs[c] = headSum (channel.head.data(), channel.ring.data() + position + 1) + channel.tail[(size_t) position];
    }

    outLeft = outputs[0];
    outRight = outputs[1];

    constexpr auto samplesPerSlice = blockSize / slices;

    if (partitions > 0 && position % samplesPerSlice == samplesPerSlice - 1)
        accumulateSlice (position / samplesPerSlice);

    if (++position == blockSize)
    {
        position = 0;

        if (partitions > 0)
        {
            for (auto& channel : channels)
                finishBlock (channel);

            writeSlot = (writeSlot + 1) % partitions;
        }
    }
}

} // namespace Tubevane
