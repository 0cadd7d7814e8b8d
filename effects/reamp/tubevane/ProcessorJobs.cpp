/*
 * Hands requested work to the job queue and puts its results into the live rig. A request carries
 * the generation that was current when it was made; applyRig and installIr test it before the
 * convolver build and again under prepareLock, so a request already overtaken by a state load
 * changes nothing. Both then pass a PreparedRig to publishRig and update the cabinet and status
 * under stateLock, which is taken inside prepareLock and must stay the inner lock.
 */
#include "Processor.h"

namespace Tubevane
{

void Processor::submitJob (JobBody body)
{
    const auto generation = requestGeneration.load();

    auto handle = jobs.submit ([this, body = std::move (body), generation] (const Frame::JobContext& context) {
        const TV::StopCheck shouldStop = [&context] { return context.shouldStop(); };

        try
        {
            body (shouldStop);
        }
        catch (...)
        {
            // Whatever was read or built is dropped with the exception; the rig stays as it was.
            setJobStatus (Status::preparationFailed, generation);
        }
    });

    const std::scoped_lock lock (jobListLock);

    // Drops ended jobs from the front only, stopping at the first queued or running one; ended
    // handles behind it stay until a later call.
    while (! submittedJobs.empty() && submittedJobs.front().getStatus() != Frame::JobStatus::queued
           && submittedJobs.front().getStatus() != Frame::JobStatus::running)
        submittedJobs.pop_front();

    submittedJobs.push_back (std::move (handle));
}

//==============================================================================
std::unique_ptr<CabinetConvolver> Processor::buildConvolver (const TV::IR* ir, double rate, const TV::StopCheck& shouldStop)
{
    if (ir == nullptr)
        return nullptr;

    auto convolver = std::make_unique<CabinetConvolver> (*ir, rate, shouldStop);
    return convolver->isComplete() ? std::move (convolver) : nullptr;
}

bool Processor::applyRig (const RigSnapshot& values, RigDocument::Scope scope, TV::IRPointer ir, bool cabinetChange, const juce::String& name,
                          const juce::File& sourceFile, Generation generation, const TV::StopCheck& shouldStop, bool fromDocument)
{
    if (! isCurrent (generation))
        return false;

    // The cabinet is built before the lock, so that a state load never waits for a long build.
    auto rate = sampleRate.load();
    std::unique_ptr<CabinetConvolver> convolver;

    if (cabinetChange && ir != nullptr && (convolver = buildConvolver (ir.get(), rate, shouldStop)) == nullptr)
        return false;

    const std::scoped_lock lock (prepareLock);

    // The build and the wait for the lock take time, in which setStateInformation may have raised
    // the generation.
    if (! isCurrent (generation))
        return false;

    // If the rate went from 44100 to 48000 during the build, the convolver is for the wrong rate
    // and is built again, this time with the lock held.
    if (convolver != nullptr && sampleRate.load() != rate)
        if ((convolver = buildConvolver (ir.get(), rate = sampleRate.load(), shouldStop)) == nullptr)
            return false;

    const auto ampScope = scope == RigDocument::Scope::amp;
    auto rig = std::make_unique<PreparedRig>();
    // Starts from the live values so that rows outside the scope keep them.
    rig->values = readRigSnapshot();

    for (size_t row = 0; row < numParameters; ++row)
        if (writesRow (row, scope))
            rig->values[row] = values[row];

    rig->hasValues = true;
    // True with a null convolver is how a cleared or missing cabinet is passed on; false, as for
    // an amp preset, passes no cabinet change.
    rig->hasConvolver = cabinetChange;
    rig->convolver = std::move (convolver);
    const auto applied = rig->values;

    rigSequence.beginWrite();

    for (size_t row = 0; row < numParameters; ++row)
        if (writesRow (row, scope))
            if (auto* parameter = core.parameter (row))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (applied[row]));

    publishRig (std::move (rig));
    rigSequence.endWrite();

    const std::scoped_lock stateGuard (stateLock);

    if (cabinetChange)
    {
        currentIr = ir;
        // Kept even when ir is null, so that makeStatusText can name the missing file.
        irSourceFile = ir != nullptr && ir->sourceFile != juce::File() ? ir->sourceFile : sourceFile;
        irFromDocument = fromDocument;
    }

    if (ampScope)
    {
        ampPresetName = name;
    }
    else
    {
        rigName = name;
        rigReference = values;
        rigIrHash = currentIr != nullptr ? currentIr->sha256 : juce::String();
        ampPresetName = "From rig";
    }

    // Both scopes reset the amp reference; an amp load leaves rigReference alone, so the rig may
    // then count as modified.
    ampReference = values;
    statusText = makeStatusText();
    return true;
}

bool Processor::installIr (TV::IRPointer ir, const juce::File& file, Generation generation, const TV::StopCheck& shouldStop)
{
    if (! isCurrent (generation))
        return false;

    auto rate = sampleRate.load();
    auto convolver = buildConvolver (ir.get(), rate, shouldStop);

    // A null ir is a request to clear the cabinet and goes on; only an incomplete build for a real
    // one ends here.
    if (ir != nullptr && convolver == nullptr)
        return false;

    const std::scoped_lock lock (prepareLock);

    if (! isCurrent (generation))
        return false;

    if (convolver != nullptr && sampleRate.load() != rate)
        if ((convolver = buildConvolver (ir.get(), sampleRate.load(), shouldStop)) == nullptr)
            return false;

    auto rig = std::make_unique<PreparedRig>();
    rig->hasConvolver = true;
    rig->convolver = std::move (convolver);

    {
        const std::scoped_lock stateGuard (stateLock);
        currentIr = ir;
        irSourceFile = file;
        irFromDocument = false;
        statusText = makeStatusText();
    }

    publishRig (std::move (rig));
    return true;
}

} // namespace Tubevane
