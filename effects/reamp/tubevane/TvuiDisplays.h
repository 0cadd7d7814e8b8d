#pragma once

#include "ImpulseResponse.h"
#include "Parameters.h"
#include "TvuiTheme.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Tubevane
{
class Processor;
}

namespace Tubevane::TVUI
{

/** The scrolling page of the editor; it paints through the editor's callback. */
class Page final : public juce::Component
{
public:
    Page() = default;
    ~Page() override = default;

    void paint (juce::Graphics& g) override;

    std::function<void (juce::Graphics&)> onPaint;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Page)
};

//==============================================================================
/** The amplifier's circuit as a row of cards: coupling, the gain stages with the tone stack at
    its position, phase inverter, power and transformer. */
class CircuitStrip final : public juce::Component
{
public:
    enum class Symbol
    {
        coupling,
        gain,
        toneStack,
        phaseInverter,
        power,
        transformer
    };

    struct Card
    {
        juce::String label;
        juce::Colour colour;
        Symbol symbol;
    };

    CircuitStrip();
    ~CircuitStrip() override = default;

    void paint (juce::Graphics& g) override;

    /** The cards for a topology and a tone-stack position (0 early, 1 mid, 2 late). */
    static std::vector<Card> cardsFor (int topology, int position);

    /** The rig's values in row order, as the editor's timer last copied them. */
    RigSnapshot stripValues = defaultRigSnapshot();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircuitStrip)
};

//==============================================================================
/** An illustrative sketch of the amplifier's load resonance (kind 0) or supply recovery (kind 1)
    from the rig's current values. */
class Guide final : public juce::Component
{
public:
    Guide (Processor& processor, std::uint8_t kind);
    ~Guide() override = default;

    void paint (juce::Graphics& g) override;

    /** The curve's height in the plot area for column i of pw, from the rig's values: dB for the
        resonance (-12 and up), 0..1 for the supply. */
    static double curveValue (std::uint8_t kind, const RigSnapshot& values, int i, int pw);

    Processor& processor;
    const std::uint8_t guideKind;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Guide)
};

//==============================================================================
/** The input equaliser's response (kind 0), the impulse response's waveform (kind 1) or the
    cabinet's transfer (kind 2). The cabinet's spectrum is computed once per response. */
class Plot final : public juce::Component
{
public:
    enum Kind : int
    {
        inputEq = 0,
        impulse = 1,
        cabinet = 2
    };

    Plot (Processor& processor, int kind);
    ~Plot() override;

    void paint (juce::Graphics& g) override;

    /** The transform order for a response of numSamples: the smallest o >= 1 with 2^o >= the
        length, at most 20. */
    static int spectrumOrder (int numSamples) noexcept;

    /** The input equaliser's gain in dB at hz (0 with the equaliser bypassed), within -24..+24. */
    static double equaliserDb (const RigSnapshot& values, double rate, double hz);

    Processor& processor;
    const int plotKind;
    juce::String spectrumHash;
    std::vector<float> spectrum; // magnitudes of bins 0..fftSize/2
    int fftSize = 0;

private:
    void updateSpectrum (const TV::IR& ir);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Plot)
};

} // namespace Tubevane::TVUI
