#include "BenchmarkSupport.h"

#include "chronotone/engine/EngineImpl.h"
#include "chronotone/engine/PitchAnalysis.h"
#include "chronotone/engine/RegionRender.h"
#include "chronotone/engine/SampleRateConversion.h"
#include "chronotone/model/PublishedSlot.h"
#include "chronotone/plugin/Processor.h"

#include <array>
#include <cmath>
#include <memory>

namespace
{
/** The unbound processor: a host block of 512 in two chunks, copied, checked and copied back. */
void chronotoneUnboundBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Chronotone::Processor processor;
    processor.prepareToPlay (Bench::sampleRate, Bench::blockSize);
    juce::AudioBuffer<float> buffer (2, Bench::blockSize);
    juce::MidiBuffer midi;
    Bench::StereoBlock block;

    for (auto _ : state)
    {
        const auto* const* source = block.refresh();
        buffer.copyFrom (0, 0, source[0], Bench::blockSize);
        buffer.copyFrom (1, 0, source[1], Bench::blockSize);
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (chronotoneUnboundBlock);

/** One pin and release of a published value, as the audio thread does per block. */
void chronotonePublishedSlotAcquire (benchmark::State& state)
{
    Chronotone::PublishedSlot<Chronotone::FixedPointerList<int>> slot;
    Chronotone::FixedPointerList<int> list;
    slot.publish (list);

    for (auto _ : state)
    {
        auto pin = slot.acquire();
        benchmark::DoNotOptimize (pin.get());
    }
}
BENCHMARK (chronotonePublishedSlotAcquire);

/** Reading a loaded source's fingerprint: seconds of stereo audio hashed per CPU second. */
void chronotoneSourceFingerprint (benchmark::State& state)
{
    Chronotone::Source source;
    source.sampleRate = Bench::sampleRate;
    source.samples.setSize (2, (int) Bench::sampleRate * 10);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.samples.getNumSamples(); ++i)
            source.samples.setSample (c, i, (float) ((i * 7 + c) % 1000) / 1000.0f - 0.5f);

    for (auto _ : state)
        benchmark::DoNotOptimize (Chronotone::sourceFingerprint (source));

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * 10.0, benchmark::Counter::kIsRate);
}
BENCHMARK (chronotoneSourceFingerprint)->Unit (benchmark::kMillisecond);

/** A sung-like line: a harmonic tone of ten partials with vibrato, a new note every half second. */
std::shared_ptr<const Chronotone::Source> sungSource (int channels, double seconds, double rate)
{
    auto source = std::make_shared<Chronotone::Source>();
    source->sampleRate = rate;
    source->samples.setSize (channels, (int) (seconds * rate));
    auto phase = 0.0;

    for (int i = 0; i < source->samples.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto midi = 57.0 + (double) ((int) (t * 2.0) % 5) + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 5.0 * t);
        phase += 440.0 * std::pow (2.0, (midi - 69.0) / 12.0) / rate;
        phase -= std::floor (phase);
        auto sample = 0.0;

        for (int h = 1; h <= 10; ++h)
            sample += std::sin (juce::MathConstants<double>::twoPi * h * phase) / h;

        for (int c = 0; c < channels; ++c)
            source->samples.setSample (c, i, (float) (0.15 * sample));
    }

    source->buildOverview();
    return source;
}

/** The realtime counter for seconds of audio handled per iteration, and the CPU seconds one audio
    minute takes. */
void reportAudioSeconds (benchmark::State& state, double seconds)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * seconds, benchmark::Counter::kIsRate);
    state.counters["s_per_audio_minute"] = benchmark::Counter ((double) state.iterations() * seconds / 60.0,
                                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** The analysis of 20 s of a mono sung line at 48 kHz, on one core. */
void chronotoneAnalysis (benchmark::State& state)
{
    const auto source = sungSource (1, 20.0, Bench::sampleRate);

    for (auto _ : state)
        benchmark::DoNotOptimize (Chronotone::analyseOriginal (source->samples, source->sampleRate, 0.0, nullptr));

    reportAudioSeconds (state, 20.0);
}
BENCHMARK (chronotoneAnalysis)->Unit (benchmark::kMillisecond);

/** A region of 10 s rendered two semitones up (a note offset of +200 cents), mono or stereo. */
void chronotoneRenderTwoSemitonesUp (benchmark::State& state)
{
    const auto channels = (int) state.range (0);
    Chronotone::RenderRequest request;
    request.source = sungSource (channels, 10.0, Bench::sampleRate);
    request.analysis = std::make_shared<const Chronotone::Analysis> (
        Chronotone::analyseOriginal (request.source->samples, Bench::sampleRate, 0.0, nullptr));
    request.item.modificationDuration = request.item.playbackDuration = 10.0;
    request.targetSampleRate = Bench::sampleRate;
    Chronotone::NoteRecord note;
    note.end = 10.0;
    note.centre = 60.0;
    note.offset = 200.0;
    request.record.notes = { note };

    for (auto _ : state)
    {
        const auto render = Chronotone::renderModification (request, nullptr);

        if (! render->ready)
            state.SkipWithError (render->status.toRawUTF8());
    }

    reportAudioSeconds (state, 10.0);
}
BENCHMARK (chronotoneRenderTwoSemitonesUp)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);

/** 10 s of stereo converted from 44.1 kHz to 48 kHz. */
void chronotoneConversion (benchmark::State& state)
{
    const auto source = sungSource (2, 10.0, 44100.0);

    for (auto _ : state)
        benchmark::DoNotOptimize (Chronotone::convertOriginalSource (source, Bench::sampleRate, nullptr));

    reportAudioSeconds (state, 10.0);
}
BENCHMARK (chronotoneConversion)->Unit (benchmark::kMillisecond);

/** One block of 512 stereo samples of the playback renderer's mix: regions of 10 s, each with an
    edited render of its own samples and a neutral render into its source, blended as the
    realtime path does. Arg: the number of regions overlapping the block. */
void chronotonePlaybackMix (benchmark::State& state)
{
    const auto regions = (int) state.range (0);
    const auto source = sungSource (2, 10.0, Bench::sampleRate);
    Chronotone::PublishedRenderState published;
    Chronotone::PublishedRenderState::RegionList list;

    for (int i = 0; i < regions; ++i)
    {
        const auto* region = reinterpret_cast<const Prototype::PlaybackRegion*> ((uintptr_t) (i + 1) * 64);
        auto edited = std::make_shared<Chronotone::Render>();
        edited->samples = source->samples;
        edited->length = source->samples.getNumSamples();
        edited->ready = true;
        auto neutral = std::make_shared<Chronotone::Render>();
        neutral->source = source;
        neutral->length = edited->length;
        neutral->ready = true;

        auto& prepared = published.regions.emplace_back();
        prepared.region = region;
        prepared.playbackDuration = prepared.modificationDuration = 10.0;
        prepared.hostSampleRate = Bench::sampleRate;
        prepared.sourceReady = true;
        prepared.source = source;
        prepared.render = edited;
        prepared.neutralRender = neutral;
        prepared.control = std::make_shared<Chronotone::Control>();
        list.add (region);
    }

    juce::AudioBuffer<float> buffer (2, Bench::blockSize);
    std::array<float, 512> blends {};
    blends.fill (1.0f);
    int64_t position = 0;

    for (auto _ : state)
    {
        published.render (list, buffer, Bench::sampleRate, position, blends.data(), false);
        position = (position + Bench::blockSize) % (int64_t) (9.0 * Bench::sampleRate);
        benchmark::ClobberMemory();
    }

    Bench::reportRealtimeFactor (state);
}
BENCHMARK (chronotonePlaybackMix)->Arg (1)->Arg (16);

/** An alignment preview of n target events against n references 30 ms later, four a second. */
void chronotoneAlignmentPreview (benchmark::State& state)
{
    const auto n = (int) state.range (0);
    std::vector<Chronotone::AlignmentEvent> target, reference;

    for (int i = 0; i < n; ++i)
    {
        target.push_back ({ i + 1, i * 0.25, 0.9f, 1.0f });
        reference.push_back ({ 100000 + i, i * 0.25 + 0.03, 1.0f, 1.0f });
    }

    Chronotone::AlignmentSettings settings;
    settings.strength = 1.0;

    for (auto _ : state)
        benchmark::DoNotOptimize (Chronotone::previewGuideAlignment (target, reference, settings));
}
BENCHMARK (chronotoneAlignmentPreview)->Arg (256)->Arg (2048)->Unit (benchmark::kMillisecond);
} // namespace
