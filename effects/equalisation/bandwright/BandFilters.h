#pragma once

#include "EqTypes.h"

#include "frame/dsp/StateVariableFilter.h"

#include <complex>

namespace Bandwright
{

using Frame::FilterSection;
using Frame::SectionState;

/** A slot's filter: up to three sections, a one-pole first in odd-order cuts. */
using FilterCascade = Frame::SectionCascade<3>;
using CascadeState = FilterCascade::State;

/** A slot as the graph shows it: its settings as the engine last used them, with the engine's
    existence fade, dynamic gain and dynamics fade. */
struct EqBandView
{
    EqBandSettings settings;
    double activity = 0.0;
    double dynamicGainDb = 0.0;
    double dynamicsAmount = 0.0;
};

/** One state-variable section of a shape (0 Low Cut .. 4 High Cut) at fs. Non-finite inputs
    design at 1000 Hz, Q 1 and 0 dB; the gain is limited to -30..30 dB, Q to 0.05..40 and the
    frequency to 20 Hz .. 0.45 fs. */
FilterSection designSvf (double fs, double frequencyHz, double q, int shape, double gainDb) noexcept;

/** The pre-warped frequency g = tan (pi f / fs) designSvf uses, f guarded as there. */
double prewarp (double fs, double frequencyHz) noexcept;

/** designSvf from a pre-warped frequency: the same section for prewarp (fs, frequencyHz). */
FilterSection designSvfPrewarped (double g, double q, int shape, double gainDb) noexcept;

/** A slot's cascade: one section for a bell or shelf; for a cut a Butterworth filter of the
    slope's order (6 dB/oct each), whose most resonant pair's Q is scaled by the slot's Q. */
FilterCascade designCutCascade (double fs, const EqBandSettings& settings) noexcept;

/** The band filter that feeds a slot's detector and saturation: a low-pass below a low cut or
    low shelf, a high-pass above a high cut or high shelf, a unity band-pass around a bell. */
FilterSection designDetector (double fs, double frequencyHz, double q, int shape) noexcept;

/** The response of one slot at a frequency, dynamic gain, dynamic cut blend and existence
    fade included, as the graph draws it. */
std::complex<double> bandResponse (const EqBandView& view, double frequencyHz, double fs) noexcept;

/** The response of a cut's cascade blended with its dynamic gain: a compressing cut fades in
    as the gain falls to -12 dB, an expanding one raises the removed region by the gain. */
std::complex<double> blendDynamicCut (std::complex<double> h, double dynamicGainDb, double dynamicsAmount) noexcept;

} // namespace Bandwright
