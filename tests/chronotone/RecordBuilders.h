#pragma once

#include "chronotone/model/Records.h"

#include <cstdint>
#include <limits>

namespace ChronotoneTest
{

/** A timing anchor moving a source time to an output time. */
inline Chronotone::AnchorRecord anchor (int64_t id, double source, double modified, bool locked = false,
                                        double timingBase = std::numeric_limits<double>::quiet_NaN())
{
    Chronotone::AnchorRecord a;
    a.id = id;
    a.source = source;
    a.modified = modified;
    a.locked = locked;
    a.timingBase = timingBase;
    return a;
}

} // namespace ChronotoneTest
