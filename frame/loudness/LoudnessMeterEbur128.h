#pragma once

#include "Ebur128State.h"
#include "LoudnessMeter.h"

namespace Loudness
{

/** The loudness meter on libebur128, as Gaugeview runs it. */
using LoudnessMeter = BasicLoudnessMeter<Ebur128State>;

} // namespace Loudness
