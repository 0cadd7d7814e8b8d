/*
 * Plays the host's part in tests: it creates a document, fills it with sources backed by in-memory
 * audio, adds processors and steps the engine by hand. SampleAccess serves the source samples,
 * logging each request and blocking or failing it on demand. A test usually builds its content,
 * adds processors, calls settle until loading and analysis are done, then runs process and
 * inspects the output. Change notices that the document sends back are collected in lists.
 */
#include "FakeHost.h"

#include "chronotone/plugin/Document.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace ChronotoneTest
{

// The lock covers only the log and the hold; the copying below runs without it. The channels array
// needs an entry for each channel of the stored audio.
bool SampleAccess::readAudioSamples (int64_t start, int64_t count, float* const* channels)
{
    {
        std::unique_lock guard (lock);
        // Logged before anything can block or fail, so held and failing reads still show up in
        // reads().
        readLog.emplace_back (start, count);

        if (held)
        {
            readWaiting = true;
            // One condition variable serves both directions: this wakes waitForHeldRead, and
            // release() wakes the wait below. Each side has its own predicate, so a wake-up meant
            // for the other is ignored.
            changed.notify_all();
            // Waiting gives up the mutex, without which release() could not get in to clear the
            // flag.
            changed.wait (guard, [this] { return ! held; });
            readWaiting = false;
        }
    }

    // Looked up after the hold, so a fault set while a read is blocked takes effect once that read
    // is released.
    switch (fault.load())
    {
        case Fault::fail: return false;
        case Fault::throwOutOfMemory: throw std::bad_alloc();
        case Fault::throwOther: throw std::runtime_error ("host reader failed");
        case Fault::none: break;
    }

    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        // A null entry means the caller doesn't want that channel.
        if (channels[c] == nullptr)
            continue;

        for (int64_t i = 0; i < count; ++i)
        {
            const auto at = start + i;
            // Past the stored audio the read yields silence and still succeeds. With 100 samples
            // stored, start 90 and count 20 give ten real samples, then ten zeros.
            channels[c][i] = at < audio.getNumSamples() ? audio.getSample (c, (int) at) : 0.0f;
        }
    }

    return true;
}

std::vector<std::pair<int64_t, int64_t>> SampleAccess::reads() const
{
    const std::lock_guard guard (lock);
    return readLog;
}

// Affects only reads that reach the check afterwards; one already past it runs to its end.
void SampleAccess::hold()
{
    const std::lock_guard guard (lock);
    held = true;
}

void SampleAccess::release()
{
    {
        // The inner scope drops the mutex before notifying, so a woken reader can take it at once.
        const std::lock_guard guard (lock);
        held = false;
    }

    changed.notify_all();
}

// True once a reader is actually blocked in the hold, false if none arrives in time.
bool SampleAccess::waitForHeldRead (int timeoutMs)
{
    std::unique_lock guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] { return readWaiting; });
}

//==============================================================================
FakeHost::FakeHost()
    : FakeHost ([] (Prototype::HostNotifier& notifier) { return std::make_unique<Prototype::DocumentCore> (notifier); })
{
}

FakeHost::FakeHost (const DocumentFactory& makeDocument)
    : doc (makeDocument (*this))
{
}

FakeHost::~FakeHost()
{
    // Processors may be bound to the document, so they go first.
    instances.clear();
    doc.reset();
}

void FakeHost::edit (const std::function<void()>& changes)
{
    beginEdit();
    changes();
    endEdit();
}

Prototype::AudioSource& FakeHost::addSource (const juce::String& id, juce::AudioBuffer<float> audio, double sampleRate,
                                             std::optional<int64_t> claimedLength, bool samplesAccess)
{
    Prototype::AudioSourceProperties properties;
    properties.persistentID = id;
    properties.name = id;
    properties.sampleRate = sampleRate;
    // Must be read before the buffer is moved away below. A claimed length may exceed the stored
    // audio; the reader fills the rest with zeros.
    properties.sampleCount = claimedLength.value_or (audio.getNumSamples());
    properties.channelCount = audio.getNumChannels();

    auto access = std::make_shared<SampleAccess> (std::move (audio));
    auto& source = doc->createAudioSource (properties, access);
    accesses[&source] = access;

    if (samplesAccess)
        doc->didEnableAudioSourceSamplesAccess (source, true);

    return source;
}

Prototype::AudioSource& FakeHost::addSilentSource (const juce::String& id, double sampleRate, int64_t length, int channels, bool samplesAccess)
{
    // The buffer holds no samples, so a long silent source costs no memory: each read falls past
    // the end and returns zeros.
    return addSource (id, juce::AudioBuffer<float> (channels, 0), sampleRate, length, samplesAccess);
}

Prototype::AudioSource& FakeHost::addSourceFromWav (const juce::String& id, const juce::File& wav)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));

    if (reader == nullptr)
        throw std::runtime_error ("not a readable audio file");

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return addSource (id, std::move (audio), reader->sampleRate);
}

Prototype::AudioModification& FakeHost::addModification (Prototype::AudioSource& source, const juce::String& id)
{
    return doc->createAudioModification (source, id, id);
}

Prototype::RegionSequence& FakeHost::addTrack (const juce::String& name, Prototype::MusicalContext* context)
{
    return doc->createRegionSequence (name, context);
}

Prototype::PlaybackRegion& FakeHost::addRegion (Prototype::AudioModification& modification, Prototype::RegionSequence* track,
                                                double playbackStart, double duration, double modificationStart,
                                                std::optional<double> modificationDuration, const juce::String& name)
{
    Prototype::PlaybackRegionProperties properties;
    properties.name = name;
    properties.startInPlaybackTime = playbackStart;
    properties.durationInPlaybackTime = duration;
    properties.startInModificationTime = modificationStart;
    // Without its own duration the region plays unstretched. A duration of 4 with a modification
    // duration of 2 spreads two seconds of material over four.
    properties.durationInModificationTime = modificationDuration.value_or (duration);
    return doc->createPlaybackRegion (modification, track, properties);
}

void FakeHost::changeContent (Prototype::AudioSource& source, bool signalUnchanged)
{
    doc->didUpdateAudioSourceContent (source, signalUnchanged ? Prototype::ContentScope::samplesUnchanged : 0);
}

void FakeHost::setSamplesAccess (Prototype::AudioSource& source, bool enabled)
{
    doc->didEnableAudioSourceSamplesAccess (source, enabled);
}

//==============================================================================
Chronotone::Processor& FakeHost::addProcessor (int roles, double sampleRate, int blockSize)
{
    Instance instance;
    instance.processor = std::make_unique<Chronotone::Processor>();
    instance.playHead = std::make_unique<FakePlayHead>();
    instance.playHead->info.setIsPlaying (true);
    instance.playHead->info.setTimeInSamples (0);
    // The processor keeps a raw pointer, which stays valid when the instance moves into the vector
    // because the play head lives on the heap.
    instance.processor->setPlayHead (instance.playHead.get());

    // Zero roles leaves the processor unbound. Binding comes before prepareToPlay, so preparation
    // already sees the document.
    if (roles != 0)
        instance.processor->getBinding().bindToDocument (*doc, 7, roles);

    instance.processor->prepareToPlay (sampleRate, blockSize);
    instances.push_back (std::move (instance));
    // Refers to the heap object, so the reference survives later growth of the vector.
    return *instances.back().processor;
}

FakePlayHead& FakeHost::playHeadOf (const Chronotone::Processor& processor)
{
    for (auto& instance : instances)
        if (instance.processor.get() == &processor)
            return *instance.playHead;

    throw std::logic_error ("not an instance of this host");
}

void FakeHost::process (Chronotone::Processor& processor, juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    juce::MidiBuffer midi;
    process (processor, buffer, midi, hostBypassed);
}

void FakeHost::process (Chronotone::Processor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    if (hostBypassed)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
}

void FakeHost::setGuideInput (Chronotone::Processor& processor, bool enabled, double sampleRate, int blockSize)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (1) = enabled ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();

    if (! processor.setBusesLayout (layout))
        throw std::logic_error ("the guide input's layout was refused");

    // Preparation has to be repeated for the changed bus layout.
    processor.prepareToPlay (sampleRate, blockSize);
}

//==============================================================================
void FakeHost::pump (int steps)
{
    for (int i = 0; i < steps; ++i)
        engine().runTimerStep();
}

bool FakeHost::waitForIdleWorker (int timeoutMs)
{
    return body().waitUntilWorkerIdle (timeoutMs);
}

// Repeats rounds of timer steps and worker waits, since finishing one stage may queue the next.
// Returns false if the worker stays busy or the deadline passes.
bool FakeHost::settle (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (std::chrono::steady_clock::now() < deadline)
    {
        pump();

        if (! waitForIdleWorker (timeoutMs))
            return false;

        // The worker may have posted results while it was being waited for; this gives the engine
        // a chance to take them up before the check.
        pump();

        auto& impl = body();
        // Lock order is engineMutex, then jobMutex. Both are released at the end of the round,
        // before the next pump.
        const std::lock_guard engineLock (impl.engineMutex);
        auto busy = false;

        for (const auto& [id, state] : impl.sources)
            busy = busy || state.loading || state.converting || state.analysing;

        {
            const std::lock_guard jobLock (impl.jobMutex);
            busy = busy || ! impl.resultQueue.empty();
        }

        busy = busy || impl.queuedJobs() > 0;

        if (! busy)
            return true;
    }

    return false;
}

const Chronotone::SourceState* FakeHost::sourceState (const juce::String& id)
{
    auto& impl = body();
    const std::lock_guard engineLock (impl.engineMutex);
    const auto found = impl.sources.find (id);
    // Null for an id the engine has no state for.
    return found != impl.sources.end() ? &found->second : nullptr;
}

//==============================================================================
juce::MemoryBlock FakeHost::store (const Prototype::StoreFilter* filter, bool* succeeded)
{
    juce::MemoryBlock archive;
    juce::MemoryOutputStream stream (archive, false);
    const auto ok = doc->storeObjectsToStream (stream, filter);
    // The stream allocates ahead; flushing trims the block to the bytes written before it is
    // returned.
    stream.flush();

    if (succeeded != nullptr)
        *succeeded = ok;

    return archive;
}

bool FakeHost::restore (const juce::MemoryBlock& archive, const Prototype::RestoreFilter* filter)
{
    // Reads the archive in place without copying it.
    juce::MemoryInputStream stream (archive, false);
    return doc->restoreObjectsFromStream (stream, filter);
}

//==============================================================================
void FakeHost::audioModificationContentChanged (const Prototype::AudioModification& modification, int scopes)
{
    modificationNotices.emplace_back (modification.getPersistentID(), scopes);
}

void FakeHost::playbackRegionContentChanged (const Prototype::PlaybackRegion& region, int)
{
    regionNotices.push_back (&region);
}

//==============================================================================
juce::AudioBuffer<float> sine (int channels, int length, double sampleRate, double frequency, float level)
{
    juce::AudioBuffer<float> audio (channels, length);

    // Phase comes from the sample index, so all channels are identical and start at zero. At 48000
    // Hz, a 1000 Hz tone repeats every 48 samples and peaks at level on sample 12.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    return audio;
}

} // namespace ChronotoneTest
