/*
 * Brings original audio into memory in steps that meet in a source's state. requestLoad checks the
 * memory budget and submits a job, loadOriginalSource turns such a job into a Source or an error,
 * reconcileSourceFingerprint compares the loaded content with what each modification recorded, and
 * requestAnalysis submits the analysis once the samples are there. The loading and analysing flags
 * keep a second job from being submitted while one is pending. reconcileSourceFingerprint takes
 * engineMutex itself; the two request functions take no lock.
 */
#include "EngineImpl.h"

#include <cmath>

namespace Chronotone
{

namespace
{
    constexpr int64_t perSourceBudget = int64_t (1) << 29;   // 512 MiB
    constexpr int64_t documentBudget = int64_t (1) << 30;    // 1 GiB
    constexpr int64_t readBlock = 8192;                      // samples per channel and read
    constexpr double longestSource = 900.0;                  // seconds
}

void loadOriginalSource (const EngineJob& job, EngineResult& result)
{
    const auto& snapshot = job.sourceSnapshot;

    if (! snapshot.samplesAccessEnabled || snapshot.reader == nullptr)
    {
        result.error = EngineText::noSampleAccess;
        return;
    }

    const auto frames = snapshot.sampleCount;
    const auto rate = snapshot.sampleRate;
    const auto channels = snapshot.channelCount;

    // The negated rate test also refuses NaN. The byte count uses 4 bytes a sample: 900 s of
    // stereo at 48000 Hz takes 345.6 million bytes and passes, while 96000 Hz takes 691.2 million
    // and is refused. The budget also keeps frames within int for the casts below.
    if (frames <= 0 || ! (rate >= 8000.0 && rate <= 384000.0) || (channels != 1 && channels != 2)
        || (double) frames / rate > longestSource || (int64_t) channels * frames * 4 > perSourceBudget)
    {
        result.error = EngineText::formatLimit;
        return;
    }

    auto source = std::make_shared<Source>();
    source->persistentID = job.sourceID;
    source->revision = job.sourceRevision;
    source->sampleRate = rate;
    source->samples.setSize (channels, (int) frames);

    auto& reader = *snapshot.reader;
    auto failed = false;

    for (int64_t offset = 0; offset < frames && ! failed; offset += readBlock)
    {
        if (isRaised (job.cancel))
        {
            failed = true;
            break;
        }

        const auto count = (int) std::min (readBlock, frames - offset);

        if (! reader.read (&source->samples, (int) offset, count, offset, true, true))
        {
            failed = true;
            break;
        }

        // Non-finite samples from the host become silence before anything else sees them.
        for (int c = 0; c < channels; ++c)
        {
            auto* data = source->samples.getWritePointer (c, (int) offset);

            for (int i = 0; i < count; ++i)
                if (! std::isfinite (data[i]))
                    data[i] = 0.0f;
        }
    }

    if (failed)
    {
        // The flag is read again, so a read that fails after a cancel is reported as cancelled
        // rather than as a read failure.
        result.error = isRaised (job.cancel) ? EngineText::cancelled : EngineText::readFailed;
        return;
    }

    // Hashed after the non-finite samples were replaced, so the fingerprint matches the samples
    // that are kept.
    source->fingerprint = sourceFingerprint (*source);
    source->buildOverview();
    result.source = std::move (source);
}

//==============================================================================
void DocumentEngine::Impl::requestLoad (SourceState& state)
{
    if (state.loading || state.loadFailed || ! state.samplesAccess || state.reader == nullptr)
        return;

    int64_t committed = 0;

    // Sources still loading count too, so requests made in a row cannot claim the same room: with
    // 800 MiB committed, a 300 MiB source is refused.
    for (const auto& [id, other] : sources)
        if (other.originalSource != nullptr || other.loading)
            committed += other.sampleBytes();

    const auto need = state.sampleBytes();

    if (need > perSourceBudget || need + committed > documentBudget)
    {
        state.loadFailed = true;
        state.status = EngineText::memoryLimit;
        return;
    }

    EngineJob job;
    job.kind = EngineJob::load;
    job.sourceID = state.persistentID;
    job.sourceRevision = state.revision;
    job.sourceSnapshot.persistentID = state.persistentID;
    job.sourceSnapshot.name = state.name;
    job.sourceSnapshot.revision = (int32_t) state.revision;
    job.sourceSnapshot.sampleRate = state.sampleRate;
    job.sourceSnapshot.sampleCount = state.sampleCount;
    job.sourceSnapshot.channelCount = state.channelCount;
    job.sourceSnapshot.samplesAccessEnabled = state.samplesAccess;
    job.sourceSnapshot.reader = state.reader;
    // The state keeps the job's cancel handle, taken before the job is moved away.
    state.loadCancel = job.cancel;
    state.loading = true;
    state.status = EngineText::loading;
    submitJob (std::move (job));
}

void DocumentEngine::Impl::requestAnalysis (SourceState& state)
{
    // Recorded before the checks, so the request is remembered even when the samples are not
    // loaded yet.
    state.analysisRequested = true;

    if (state.analysis != nullptr || state.analysing || state.analysisFailed || state.originalSource == nullptr)
        return;

    EngineJob job;
    job.kind = EngineJob::analyse;
    job.sourceID = state.persistentID;
    job.sourceRevision = state.revision;
    job.inputSource = state.originalSource;
    state.analysisCancel = job.cancel;
    state.analysing = true;
    state.status = EngineText::analysing;
    submitJob (std::move (job));
}

void DocumentEngine::Impl::reconcileSourceFingerprint (const juce::String& sourceID)
{
    const std::lock_guard lock (engineMutex);
    auto& state = sources[sourceID];

    if (state.persistentID.isEmpty())
        state.persistentID = sourceID;

    if (state.originalSource == nullptr)
        return;

    const auto& fingerprint = state.originalSource->fingerprint;

    for (auto& [id, modification] : modifications)
    {
        const auto usesSource = std::any_of (items.begin(), items.end(), [&] (const TrackItem& item)
                                             { return item.modificationID == id && item.sourceID == sourceID; });

        if (! usesSource)
            continue;

        auto& record = modification.record;
        const auto holdsWork = record.hasEdits() || ! record.notes.empty() || ! record.anchors.empty();

        // A changed fingerprint is a conflict just when the record holds work; without any, the
        // new fingerprint is adopted below.
        if (record.fingerprint.isNotEmpty() && record.fingerprint != fingerprint && holdsWork)
        {
            record.conflict = true;

            for (auto& note : record.notes)
                note.conflict = true;
        }

        notifySet.insert (id);
        record.sourceID = sourceID;

        // A record in conflict keeps its old fingerprint, so a later call still sees the mismatch.
        if (! record.conflict)
            record.fingerprint = fingerprint;

        // This sets the flag and submits nothing; the job itself comes from requestAnalysis.
        if (record.needsPitchProcessing() || ! record.notes.empty())
            state.analysisRequested = true;
    }
}

} // namespace Chronotone
