/*
 * Answers queries about the rig and turns requests for a cabinet, amp model or factory rig into
 * jobs. The getters copy shared state under stateLock. Each request reads the generation at the
 * call, not when its job runs, and passes it on to the code that applies the result, so work
 * overtaken by a state load is dropped instead of written over the restored rig. The status text
 * is derived from the current cabinet and its source path, or set directly by a job that fails.
 */
#include "Processor.h"

#include <cmath>

namespace Tubevane
{

void Processor::setParameterFromTable (size_t row, float value)
{
    Frame::setParameterFromUi (core.parameter (row), value);
}

juce::String Processor::getStatusText() const
{
    const std::scoped_lock lock (stateLock);
    return statusText;
}

void Processor::setStatusText (const juce::String& text)
{
    const std::scoped_lock lock (stateLock);
    statusText = text;
}

void Processor::setJobStatus (const juce::String& text, Generation generation)
{
    // A failure from a request older than the latest state load must not replace the status of the
    // restored rig.
    if (isCurrent (generation))
        setStatusText (text);
}

juce::String Processor::getPresetName (bool ampScope) const
{
    const std::scoped_lock lock (stateLock);
    return ampScope ? ampPresetName : rigName;
}

TV::IRPointer Processor::getCurrentIr() const
{
    const std::scoped_lock lock (stateLock);
    return currentIr;
}

juce::File Processor::getIrSourceFile() const
{
    const std::scoped_lock lock (stateLock);
    return irSourceFile;
}

bool Processor::isIrFolderBrowsable() const
{
    const std::scoped_lock lock (stateLock);
    // A network path counts as browsable when it came through installIr, and not when a loaded
    // document supplied it.
    return ! (irFromDocument && TV::isNetworkPath (irSourceFile.getFullPathName()));
}

// Reads currentIr and irSourceFile without locking; applyRig and installIr call it with stateLock
// held.
juce::String Processor::makeStatusText() const
{
    // A response of nothing but zeros loads, and plays silence: the status says so.
    if (currentIr != nullptr && TV::isSilent (*currentIr))
        return "Silent IR: " + currentIr->displayName + " - processed rig muted";

    if (currentIr != nullptr)
        return "IR ready: " + currentIr->displayName;

    if (irSourceFile == juce::File())
        return Status::irRequired;

    return "Missing IR: " + irSourceFile.getFileName() + " - processed rig muted";
}

bool Processor::isModified (bool ampScope) const
{
    const auto live = readRigSnapshot();
    const auto scope = ampScope ? RigDocument::Scope::amp : RigDocument::Scope::rig;
    const std::scoped_lock lock (stateLock);
    const auto& reference = ampScope ? ampReference : rigReference;

    // The tolerance absorbs rounding: 0.50005 against 0.5 counts as equal, 0.5002 does not.
    for (size_t row = 0; row < numParameters; ++row)
        if (writesRow (row, scope) && std::abs (live[row] - reference[row]) > 0.0001f)
            return true;

    // A rig also differs when its cabinet's hash does; no cabinet compares as an empty hash.
    return ! ampScope && (currentIr != nullptr ? currentIr->sha256 : juce::String()) != rigIrHash;
}

//==============================================================================
void Processor::requestLoadIr (const juce::File& wavFile)
{
    const auto generation = requestGeneration.load();
    submitJob ([this, wavFile, generation] (const TV::StopCheck& stop) { loadIrFromFile (wavFile, generation, stop); });
}

void Processor::requestClearIr()
{
    const auto generation = requestGeneration.load();
    submitJob ([this, generation] (const TV::StopCheck& stop) { installIr (nullptr, {}, generation, stop); });
}

void Processor::requestStepIr (int direction)
{
    const auto generation = requestGeneration.load();
    submitJob ([this, direction, generation] (const TV::StopCheck& stop) { stepIrInFolder (direction, generation, stop); });
}

void Processor::requestAmpModel (int model, bool asAmpPreset)
{
    const auto generation = requestGeneration.load();

    submitJob ([this, model, asAmpPreset, generation] (const TV::StopCheck& stop) {
        const auto values = ampModelDefaults (model);

        if (asAmpPreset)
        {
            const auto name = ampModelName (model);
            applyRig (values, RigDocument::Scope::amp, nullptr, false, juce::String (name.data(), name.size()), {}, generation, stop, false);
        }
        else
        {
            // Unlike the amp preset above, the null ir comes with cabinetChange true and so
            // removes the cabinet; with no source file either, the status becomes irRequired.
            applyRig (values, RigDocument::Scope::rig, nullptr, true, "Initial rig - IR required", {}, generation, stop, false);
        }
    });
}

void Processor::requestFactoryRig (int index)
{
    if (index < 0 || index >= (int) factoryRigs.size())
        return;

    const auto generation = requestGeneration.load();

    submitJob ([this, index, generation] (const TV::StopCheck& stop) {
        const auto& factory = factoryRigs[(size_t) index];
        const auto file = factoryFolder.getChildFile (juce::String (factory.irFile.data(), factory.irFile.size()));
        juce::String ignored;
        const TV::IRPointer ir = irFileReader (file, ignored, stop);

        // A stopped read may have returned null, which applyRig would take for a missing cabinet.
        if (stop && stop())
            return;

        // A null ir still applies the values and keeps the file as source, so the status reads
        // "Missing IR"; only a cabinet that loaded is remembered.
        if (applyRig (factoryRigValues (index), RigDocument::Scope::rig, ir, true, juce::String (factory.name.data(), factory.name.size()), file,
                      generation, stop, false)
            && ir != nullptr)
            rememberLastCabinet (file);
    });
}

} // namespace Tubevane
