#pragma once

#include "Source.h"

#include <atomic>
#include <memory>

namespace Chronotone
{

/** The whole source at the target rate: a direct 96-tap windowed-sinc interpolation of every
    output sample at its exact fractional position (Blackman window of half-width 48 input
    samples, cutoff 0.94 of the lower Nyquist frequency). Equal rates copy the samples. Empty for
    refused input (rates outside 8000..384000 Hz, not 1 or 2 channels) or when cancelled, which
    is tested every 1024 output samples. The result keeps the source's ID, fingerprint and
    revision. */
std::shared_ptr<const Source> convertOriginalSource (const std::shared_ptr<const Source>& source, double targetRate,
                                                     const std::atomic<bool>* cancel);

} // namespace Chronotone
