/*
 * Moves the rig between memory and stored JSON, for preset files and for the host's state. Saving
 * gathers values and cabinet in buildStateJson and turns them into text; loading goes from bytes
 * through parse, check and the cabinet lookup to applyRig. Presets are read and written in jobs
 * that a state load can overtake, while setStateInformation works on the calling thread: it raises
 * the generation, cancels earlier jobs, waits a limited time for them and then applies its
 * document.
 */
#include "Processor.h"

#include <algorithm>
#include <chrono>

namespace Tubevane
{

namespace
{
    /** A file's bytes read in pieces, asking shouldStop between them; false when it could not be
        read whole or was stopped. */
    bool readWhole (const juce::File& file, juce::MemoryBlock& bytes, const TV::StopCheck& shouldStop)
    {
        juce::FileInputStream stream (file);

        if (! stream.openedOk())
            return false;

        const auto size = stream.getTotalLength();
        bytes.setSize ((size_t) std::max<juce::int64> (0, size));
        juce::int64 done = 0;

        while (done < size)
        {
            if (shouldStop && shouldStop())
                return false;

            // Pieces of at most 65536 bytes let a stop request take effect before the whole file
            // is read: with full reads, 150000 bytes come as 65536, 65536 and 18928.
            const auto got = stream.read (static_cast<char*> (bytes.getData()) + done, (int) std::min<juce::int64> (1 << 16, size - done));

            // A file that ends early would otherwise keep the loop running for ever.
            if (got <= 0)
                return false;

            done += got;
        }

        return true;
    }
}

void Processor::requestLoadPreset (const juce::File& file, bool ampScope)
{
    const auto generation = requestGeneration.load();

    submitJob ([this, file, ampScope, generation] (const TV::StopCheck& stop) {
        juce::MemoryBlock bytes;

        if (! file.existsAsFile() || file.getSize() > (juce::int64) RigDocument::maxBytes)
        {
            setJobStatus (Status::presetMissing, generation);
            return;
        }

        if (! readWhole (file, bytes, stop))
        {
            // A stopped read leaves the status alone; only a real read failure is reported.
            if (! (stop && stop()))
                setJobStatus (Status::presetMissing, generation);

            return;
        }

        const auto document = RigDocument::parse (bytes.getData(), bytes.getSize());
        applyStateJson (document, ampScope ? RigDocument::Scope::amp : RigDocument::Scope::rig, generation, stop);
    });
}

void Processor::requestSavePreset (const juce::File& file, bool ampScope)
{
    const auto scope = ampScope ? RigDocument::Scope::amp : RigDocument::Scope::rig;
    // Built at the call, not in the job, so the file holds the values as they were when saving was
    // asked for.
    auto document = buildStateJson (scope);
    const auto name = file.getFileNameWithoutExtension();
    document.getDynamicObject()->setProperty ("name", name);

    juce::String hash;

    {
        const std::scoped_lock lock (stateLock);
        hash = currentIr != nullptr ? currentIr->sha256 : juce::String();
    }

    const auto text = RigDocument::toText (document);
    const auto generation = requestGeneration.load();

    submitJob ([this, file, text, document, name, hash, scope, generation] (const TV::StopCheck&) {
        if (! file.replaceWithText (text, false, false, "\r\n") || ! file.existsAsFile())
        {
            setJobStatus (Status::cannotSave, generation);
            return;
        }

        // The file stays written, but after a state load its name and values no longer describe
        // the live rig.
        if (! isCurrent (generation))
            return;

        // The saved file is now the reference its "modified" mark compares with.
        const auto values = document["values"];
        const std::scoped_lock lock (stateLock);
        auto reference = readRigSnapshot();

        // The reference takes the saved values from the document, not the live ones, so a
        // parameter moved since the request shows as modified; rows outside the scope keep the
        // live snapshot.
        for (size_t row = 0; row < numParameters; ++row)
        {
            const auto id = parameterRows[row].definition.id;

            if (writesRow (row, scope))
                reference[row] = (float) (double) values.getProperty (juce::Identifier (juce::String (id.data(), id.size())), reference[row]);
        }

        if (scope == RigDocument::Scope::amp)
        {
            ampPresetName = name;
            ampReference = reference;
        }
        else
        {
            rigName = name;
            rigReference = reference;
            rigIrHash = hash;
        }

        statusText = "Saved " + file.getFileName();
    });
}

//==============================================================================
juce::var Processor::buildStateJson (RigDocument::Scope scope)
{
    // prepareLock keeps applyRig and installIr out, so the values and the cabinet read below
    // belong to the same rig; stateLock comes second, as it does there.
    const std::scoped_lock lock (prepareLock);
    juce::String name;
    TV::IRPointer ir;
    juce::File source;

    {
        const std::scoped_lock stateGuard (stateLock);
        name = scope == RigDocument::Scope::amp ? ampPresetName : rigName;
        ir = currentIr;
        source = irSourceFile;
    }

    RigDocument::CabinetKeys cabinet;
    cabinet.source = source == juce::File() ? juce::String() : source.getFullPathName();
    cabinet.missing = ir == nullptr && cabinet.source.isNotEmpty();
    // The host state carries the bytes whenever a response is loaded; a preset does so only when
    // there is no path to find it by. The local ir keeps the response alive while build reads the
    // raw pointer.
    cabinet.embedded = ir != nullptr && (scope == RigDocument::Scope::hostState || cabinet.source.isEmpty()) ? ir.get() : nullptr;

    return RigDocument::build (readRigSnapshot(), scope, name, { editorWidth.load(), editorHeight.load(), selectedTab.load() }, cabinet);
}

bool Processor::applyStateJson (const juce::var& document, RigDocument::Scope scope, Generation generation, const TV::StopCheck& shouldStop)
{
    // Every check runs before anything changes.
    const auto result = RigDocument::check (document, scope, readRigSnapshot());

    if (! result.document.has_value())
    {
        setJobStatus (result.failure, generation);
        return false;
    }

    const auto& checked = *result.document;
    const auto rigScope = scope != RigDocument::Scope::amp;
    TV::IRPointer ir;
    juce::File source;

    if (rigScope)
    {
        auto embedded = RigDocument::readEmbedded (document);

        if (embedded.failure.isNotEmpty())
        {
            setJobStatus (embedded.failure, generation);
            return false;
        }

        // A missing irSource is void and reads as no path; a number or an object under that key is
        // refused.
        const auto sourceValue = document.getProperty ("irSource", {});
        const auto sourceText = sourceValue.isString() ? sourceValue.toString() : juce::String();

        if (! sourceValue.isVoid() && ! sourceValue.isString())
        {
            setJobStatus (RigDocument::invalidPathText, generation);
            return false;
        }

        if (sourceText.isEmpty())
        {
            ir = embedded.ir;
        }
        else if (juce::File::isAbsolutePath (sourceText))
        {
            // The named file is opened unless it lies on another machine; an embedded copy wins.
            source = juce::File (sourceText);

            // On a network path without an embedded copy, ir stays null while source is set, so
            // the values still load and the status names the missing file.
            if (embedded.ir != nullptr)
            {
                embedded.ir->sourceFile = source;
                ir = embedded.ir;
            }
            else if (! TV::isNetworkPath (sourceText))
            {
                juce::String ignored;
                ir = irFileReader (source, ignored, shouldStop);
            }
        }
        else
        {
            // A relative path (or one of another system) is refused, embedded copy or not.
            setJobStatus (RigDocument::invalidPathText, generation);
            return false;
        }

        if (shouldStop && shouldStop())
            return false;
    }

    if (! applyRig (checked.values, rigScope ? RigDocument::Scope::rig : RigDocument::Scope::amp, ir, rigScope, checked.name, source,
                    generation, shouldStop, true))
        return false;

    // The rig scope given to applyRig has no bypass row, so the host state sets it here, and only
    // after the rig was accepted.
    if (scope == RigDocument::Scope::hostState)
    {
        setParameterFromTable (Row::bypass, checked.values[Row::bypass]);
        editorWidth.store (checked.place.width);
        editorHeight.store (checked.place.height);
        selectedTab.store (checked.place.tab);
    }

    return true;
}

void Processor::getStateInformation (juce::MemoryBlock& destination)
{
    const auto text = RigDocument::toText (buildStateJson (RigDocument::Scope::hostState));
    destination.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void Processor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || (size_t) sizeInBytes > RigDocument::maxBytes)
    {
        setStatusText (RigDocument::invalidSizeText);
        return;
    }

    // Requests asked for before the load must not overwrite the restored rig afterwards: they are
    // cancelled, and one still running after the wait finds its request out of date.
    const auto generation = requestGeneration.fetch_add (1) + 1;
    // The generation is raised before this, so a job that slips past the cancelling already fails
    // isCurrent.
    jobs.cancelQueued();

    std::deque<Frame::JobHandle> pending;

    {
        const std::scoped_lock lock (jobListLock);
        // Taking the list out lets the lock go before the wait, so submitJob is not held up by it.
        pending.swap (submittedJobs);
    }

    for (auto& job : pending)
        job.cancel();

    // One deadline covers all the jobs: with 500 ms to spend and a first job that takes 300, the
    // second gets at most 200, and once the time is up the rest get 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, stateLoadWaitMs.load()));

    for (auto& job : pending)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        job.waitUntilEnded ((int) std::max<std::int64_t> (0, left));
    }

    const auto document = RigDocument::parse (data, (size_t) sizeInBytes);
    // The empty StopCheck passed here is why applyStateJson tests shouldStop before calling it.
    applyStateJson (document, RigDocument::Scope::hostState, generation, {});
}

} // namespace Tubevane
