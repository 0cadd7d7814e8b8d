/*
 * Connects the host, the frame's core and the equaliser engine. Each audio block yields a
 * parameter snapshot, which becomes a settings record for the engine to run with. The band helpers
 * map a slot and row to a layout index, and adding or removing a band is a series of parameter
 * writes around its active flag, so edits reach the audio through a later snapshot.
 */
#include "Processor.h"
#include "BandwrightEditor.h"

#include <cmath>

namespace Bandwright
{

BandwrightProcessor::BandwrightProcessor()
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses))
{
}

void BandwrightProcessor::prepareToPlay (double sampleRate, int)
{
    core.prepare (sampleRate, [this] (double rate, const ParameterSnapshot&) {
        engine.prepare (rate);
        return 0;
    });
}

void BandwrightProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto block = core.beginBlock (buffer);

    if (block.resetDue())
        engine.reset();

    auto settings = settingsFromSnapshot (block.snapshot);
    // Host bypass is merged into this block's settings only; the globalBypass parameter keeps its
    // value.
    settings.bypassed = settings.bypassed || hostBypassed;

    if (block.runsEngine())
        engine.process (buffer.getArrayOfWritePointers(), block.outputs, buffer.getNumSamples(), settings, core.analysisBus);
}

juce::AudioProcessorEditor* BandwrightProcessor::createEditor()
{
    return new BandwrightEditor (*this);
}

juce::RangedAudioParameter* BandwrightProcessor::bandParameter (int slot, BandRow row) const noexcept
{
    return slot >= 0 && slot < numSlots ? core.parameter (parameterIndex (slot, row)) : nullptr;
}

float BandwrightProcessor::bandValue (int slot, BandRow row) const noexcept
{
    // An invalid slot reads as the row's default, so its active flag is 0 and it counts as
    // non-existent.
    return slot >= 0 && slot < numSlots ? core.rawValue (parameterIndex (slot, row)) : bandTable[(size_t) row].defaultValue;
}

void BandwrightProcessor::setBandValue (int slot, BandRow row, float value, bool withGesture)
{
    auto* parameter = bandParameter (slot, row);

    if (parameter == nullptr || ! std::isfinite (value))
        return;

    if (withGesture)
    {
        Frame::setParameterFromUi (parameter, value);
        return;
    }

    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
}

int BandwrightProcessor::addBand (double frequencyHz, double gainDb)
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        if (bandValue (slot, BandRow::active) >= 0.5f)
            continue;

        // removeBand keeps a slot's old values, so they are reset here before the slot is reused.
        for (int row = 0; row < rowsPerSlot; ++row)
            if ((BandRow) row != BandRow::active)
                setBandValue (slot, (BandRow) row, bandTable[(size_t) row].defaultValue, true);

        setBandValue (slot, BandRow::frequency, (float) (std::isfinite (frequencyHz) ? frequencyHz : 1000.0), true);
        setBandValue (slot, BandRow::gain, (float) (std::isfinite (gainDb) ? gainDb : 0.0), true);
        // Activated last, so audio running between these writes doesn't hear a half-configured
        // band.
        setBandValue (slot, BandRow::active, 1.0f, true);
        selectedBand().store (slot);
        return slot;
    }

    return -1;
}

void BandwrightProcessor::removeBand (int slot)
{
    if (slot < 0 || slot >= numSlots)
        return;

    setBandValue (slot, BandRow::active, 0.0f, true);
    auto selected = slot;
    // Deselects only if this slot is still the selected one: removing slot 3 while 5 is selected
    // leaves 5.
    selectedBand().compare_exchange_strong (selected, -1);
}

int BandwrightProcessor::countActiveBands() const noexcept
{
    int count = 0;

    for (int slot = 0; slot < numSlots; ++slot)
        count += bandValue (slot, BandRow::active) >= 0.5f ? 1 : 0;

    return count;
}

} // namespace Bandwright
