#include "Processor.h"

#include "TubevaneEditor.h"

#include "frame/ui/DocumentationButton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace Tubevane
{

namespace
{
    const juce::String defaultCabinetName { "Petrol singing lead.wav" };
    constexpr float defaultCabinetIrGain = 0.362f;

    /** The remembered cabinet path is one line; anything longer than this is not a path we wrote. */
    constexpr juce::int64 maxRememberedBytes = 65536;

    /** The rows a whole-rig change writes: those of the scope, never the bypass. */
    bool writesRow (size_t row, RigDocument::Scope scope) noexcept { return row != Row::bypass && RigDocument::isInScope (row, scope); }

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

            const auto got = stream.read (static_cast<char*> (bytes.getData()) + done, (int) std::min<juce::int64> (1 << 16, size - done));

            if (got <= 0)
                return false;

            done += got;
        }

        return true;
    }
}

//==============================================================================
juce::File Processor::defaultLastCabinetFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velmora/Tubevane/last-cabinet.txt");
}

juce::File Processor::defaultFactoryFolder()
{
    return Velmora::DocumentationButton::bundleBaseFolder().getChildFile ("IRs/Tubevane");
}

Processor::Processor() : Processor (defaultLastCabinetFile(), defaultFactoryFolder()) {}

Processor::Processor (const juce::File& lastCabinet, const juce::File& factory)
    : juce::AudioProcessor (Frame::Buses::of (Traits::buses)),
      lastCabinetFile (lastCabinet),
      factoryFolder (factory)
{
    core.analysisBus.editorOpen.store (0);

    lastSnapshot = readRigSnapshot();
    ampReference = lastSnapshot;
    rigReference = lastSnapshot;
    restoreCabinet();

    startTimerHz (5);
}

Processor::~Processor()
{
    stopTimer();
    jobs.shutdown();
    pendingRig.take();
    currentConvolver.reset();
    previousConvolver.reset();
    drainRetired();
}

void Processor::restoreCabinet()
{
    // The user's own last choice; anything that is not an absolute path picks the factory cabinet.
    juce::String remembered;

    if (lastCabinetFile.existsAsFile() && lastCabinetFile.getSize() <= maxRememberedBytes)
        remembered = lastCabinetFile.loadFileAsString().trim();

    juce::String ignored;

    if (! juce::File::isAbsolutePath (remembered))
    {
        irSourceFile = factoryFolder.getChildFile (defaultCabinetName);
        currentIr = irFileReader (irSourceFile, ignored, {});
        setParameterFromTable (Row::irGain, defaultCabinetIrGain);
    }
    else
    {
        irSourceFile = juce::File (remembered);
        currentIr = irFileReader (irSourceFile, ignored, {});

        if (irSourceFile.getParentDirectory() == factoryFolder)
            for (const auto& rig : factoryRigs)
                if (irSourceFile.getFileName() == juce::String (rig.irFile.data(), rig.irFile.size()))
                    setParameterFromTable (Row::irGain, rig.irGain);
    }

    rigReference = readRigSnapshot();
    rigIrHash = currentIr != nullptr ? currentIr->sha256 : juce::String();
    statusText = makeStatusText();
}

//==============================================================================
void Processor::prepareToPlay (double hostRate, int)
{
    const std::scoped_lock lock (prepareLock);

    // The host does not process while it prepares: the audio thread's members are ours here.
    pendingRig.take();
    currentConvolver.reset();
    previousConvolver.reset();
    drainRetired();
    crossfadeRemaining = 0;

    core.prepare (hostRate, [this] (double rate, const auto&) {
        lastSnapshot = readRigSnapshot();
        auto values = lastSnapshot;

        if (isNonRealtime())
            values[Row::live] = values[Row::offline];

        engine.prepare (rate, values);
        return engine.maxLatency();
    });

    sampleRate.store (core.sampleRate());

    if (const auto ir = getCurrentIr(); ir != nullptr && core.isPrepared())
    {
        // Without memory for the cabinet the rig stays muted rather than failing the host.
        if (! Frame::prepareSafely ([&] { currentConvolver = std::make_unique<CabinetConvolver> (*ir, sampleRate.load()); }))
            currentConvolver.reset();
    }

    modeChanged.store (false);
}

void Processor::setNonRealtime (bool isNonRealtime) noexcept
{
    const auto was = juce::AudioProcessor::isNonRealtime();
    juce::AudioProcessor::setNonRealtime (isNonRealtime);

    if (was != isNonRealtime)
        modeChanged.store (true);
}

void Processor::retire (std::unique_ptr<CabinetConvolver> convolver, std::unique_ptr<PreparedRig> rig) noexcept
{
    // Callers check for a free slot first; should none be free, the objects would be kept alive
    // rather than freed here.
    if (! retired.retire (convolver, rig))
    {
        jassertfalse;
        convolver.release();
        rig.release();
    }
}

void Processor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    const auto sequence = rigSequence.readBegin();
    auto* waiting = pendingRig.peek();
    const auto block = core.beginBlock (buffer);

    // Nothing is built before the first preparation: the muted rig is silence.
    if (! block.prepared)
    {
        buffer.clear();
        return;
    }

    // The block's values: fresh ones unless a rig was being written meanwhile.
    auto snapshot = lastSnapshot;
    const auto consistent = rigSequence.readIsConsistent (sequence);

    if (consistent)
        snapshot = sanitiseRigSnapshot (block.snapshot);

    const auto rate = core.sampleRate();

    if (consistent && waiting != nullptr && crossfadeRemaining == 0 && retired.freeSlots() > 2)
    {
        if (auto* claimed = pendingRig.claim (waiting))
        {
            std::unique_ptr<PreparedRig> rig (claimed);

            if (rig->hasValues)
                snapshot = rig->values;

            if (rig->hasConvolver)
            {
                previousConvolver = std::move (currentConvolver);
                currentConvolver = std::move (rig->convolver);
                crossfadeRemaining = crossfadeLength (rate);
            }

            retire (nullptr, std::move (rig));
        }
    }

    lastSnapshot = snapshot;

    if (modeChanged.exchange (false))
    {
        engine.reset();
        engine.jumpToInstance ((int) snapshot[isNonRealtime() ? Row::offline : Row::live]);

        for (auto* convolver : { currentConvolver.get(), previousConvolver.get() })
            if (convolver != nullptr)
                convolver->reset();
    }

    if (block.resetDue())
    {
        engine.reset();

        for (auto* convolver : { currentConvolver.get(), previousConvolver.get() })
            if (convolver != nullptr)
                convolver->reset();
    }

    const auto numChannels = std::min (block.inputs, block.outputs);

    if (numChannels == 0)
    {
        buffer.clear();
        return;
    }

    const auto fadeLength = crossfadeLength (rate);
    const auto offline = isNonRealtime();
    const auto numSamples = buffer.getNumSamples();
    float* channels[2] {};

    for (int offset = 0; offset < numSamples; offset += maxChunk)
    {
        const auto length = std::min (maxChunk, numSamples - offset);

        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c, offset);

        ChunkContext context;
        context.channels = channels;
        context.numChannels = numChannels;
        context.numSamples = length;
        context.snapshot = &snapshot;
        context.newConvolver = currentConvolver.get();
        context.oldConvolver = previousConvolver.get();
        context.rampStart = 1.0f - (float) crossfadeRemaining / (float) fadeLength;
        context.forceBypass = hostBypassed;
        context.meters = core.analysisBus.peaks.data();
        context.offline = offline;
        context.rampStep = crossfadeRemaining < 1 ? 0.0f : 1.0f / (float) fadeLength;
        engine.processChunk (context);

        if (crossfadeRemaining > 0)
            crossfadeRemaining = std::max (0, crossfadeRemaining - length);

        if (crossfadeRemaining == 0 && previousConvolver != nullptr)
        {
            // With the queue full the old cabinet stays one more chunk rather than being freed here.
            if (retired.freeSlots() == 0)
                crossfadeRemaining = 1;
            else
                retire (std::move (previousConvolver), nullptr);
        }
    }

    activeOversampling.store (engine.currentInstance());
    oversamplingSwitching.store (engine.isSwitching());
}

//==============================================================================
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
    return ! (irFromDocument && TV::isNetworkPath (irSourceFile.getFullPathName()));
}

juce::AudioProcessorEditor* Processor::createEditor()
{
    return new TVUI::Editor (*this);
}

juce::String Processor::makeStatusText() const
{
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

    for (size_t row = 0; row < numParameters; ++row)
        if (writesRow (row, scope) && std::abs (live[row] - reference[row]) > 0.0001f)
            return true;

    return ! ampScope && (currentIr != nullptr ? currentIr->sha256 : juce::String()) != rigIrHash;
}

//==============================================================================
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

    while (! submittedJobs.empty() && submittedJobs.front().getStatus() != Frame::JobStatus::queued
           && submittedJobs.front().getStatus() != Frame::JobStatus::running)
        submittedJobs.pop_front();

    submittedJobs.push_back (std::move (handle));
}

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

        if (stop && stop())
            return;

        if (applyRig (factoryRigValues (index), RigDocument::Scope::rig, ir, true, juce::String (factory.name.data(), factory.name.size()), file,
                      generation, stop, false)
            && ir != nullptr)
            rememberLastCabinet (file);
    });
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

        if (! isCurrent (generation))
            return;

        // The saved file is now the reference its "modified" mark compares with.
        const auto values = document["values"];
        const std::scoped_lock lock (stateLock);
        auto reference = readRigSnapshot();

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

    if (! isCurrent (generation))
        return false;

    if (convolver != nullptr && sampleRate.load() != rate)
        if ((convolver = buildConvolver (ir.get(), rate = sampleRate.load(), shouldStop)) == nullptr)
            return false;

    const auto ampScope = scope == RigDocument::Scope::amp;
    auto rig = std::make_unique<PreparedRig>();
    rig->values = readRigSnapshot();

    for (size_t row = 0; row < numParameters; ++row)
        if (writesRow (row, scope))
            rig->values[row] = values[row];

    rig->hasValues = true;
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

//==============================================================================
void Processor::loadIrFromFile (const juce::File& file, Generation generation, const TV::StopCheck& shouldStop)
{
    juce::String error;
    const TV::IRPointer ir = irFileReader (file, error, shouldStop);

    if (shouldStop && shouldStop())
        return;

    if (ir == nullptr)
    {
        setJobStatus (file.getFileName() + ": " + error, generation);
        return;
    }

    if (installIr (ir, file, generation, shouldStop))
        rememberLastCabinet (file);
}

void Processor::stepIrInFolder (int direction, Generation generation, const TV::StopCheck& shouldStop)
{
    TV::IRPointer ir;
    auto fromDocument = false;

    {
        const std::scoped_lock lock (stateLock);
        ir = currentIr;
        fromDocument = irFromDocument;
    }

    if (ir == nullptr || ir->sourceFile == juce::File())
    {
        setJobStatus (Status::stepNeedsFile, generation);
        return;
    }

    // A folder on another machine named by a shared document is not browsed.
    const auto source = ir->sourceFile;

    if (fromDocument && TV::isNetworkPath (source.getFullPathName()))
    {
        setJobStatus (Status::noNeighbour, generation);
        return;
    }

    auto files = source.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*");
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName(), false) < 0;
    });

    std::vector<juce::File> wavs;

    for (const auto& f : files)
        if (f.hasFileExtension ("wav"))
            wavs.push_back (f);

    const auto n = (int) wavs.size();
    const auto k = (int) (std::find (wavs.begin(), wavs.end(), source) - wavs.begin());

    if (k >= n || n < 2)
    {
        setJobStatus (Status::noNeighbour, generation);
        return;
    }

    for (int j = 1; j < n; ++j)
    {
        if (shouldStop && shouldStop())
            return;

        const auto& candidate = wavs[(size_t) (direction < 0 ? (n + k - j) % n : (n + k + j) % n)];
        juce::String ignored;

        if (const TV::IRPointer next = irFileReader (candidate, ignored, shouldStop))
        {
            if (installIr (next, candidate, generation, shouldStop))
                rememberLastCabinet (candidate);

            return;
        }
    }

    if (! (shouldStop && shouldStop()))
        setJobStatus (Status::noOtherWav, generation);
}

void Processor::rememberLastCabinet (const juce::File& file)
{
    if (! lastCabinetFile.getParentDirectory().createDirectory().wasOk())
    {
        setStatusText (Status::noPreferencesFolder);
        return;
    }

    if (! lastCabinetFile.replaceWithText (file.getFullPathName() + "\n", false, false, "\r\n") || ! lastCabinetFile.existsAsFile())
        setStatusText ("IR loaded. Could not remember " + file.getFileName());
}

//==============================================================================
juce::var Processor::buildStateJson (RigDocument::Scope scope)
{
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
        else if (embedded.ir != nullptr)
        {
            // A path of another system: the embedded copy loads without it.
            ir = embedded.ir;
        }
        else
        {
            setJobStatus (RigDocument::invalidPathText, generation);
            return false;
        }

        if (shouldStop && shouldStop())
            return false;
    }

    if (! applyRig (checked.values, rigScope ? RigDocument::Scope::rig : RigDocument::Scope::amp, ir, rigScope, checked.name, source,
                    generation, shouldStop, true))
        return false;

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
    jobs.cancelQueued();

    std::deque<Frame::JobHandle> pending;

    {
        const std::scoped_lock lock (jobListLock);
        pending.swap (submittedJobs);
    }

    for (auto& job : pending)
        job.cancel();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::max (0, stateLoadWaitMs.load()));

    for (auto& job : pending)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        job.waitUntilEnded ((int) std::max<std::int64_t> (0, left));
    }

    const auto document = RigDocument::parse (data, (size_t) sizeInBytes);
    applyStateJson (document, RigDocument::Scope::hostState, generation, {});
}

} // namespace Tubevane
