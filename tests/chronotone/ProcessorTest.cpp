/*
 * Drives the plug-in's Processor with Google Test, partly alone and partly inside a FakeHost that
 * supplies the document, the play head and the process calls. The early tests cover parameters,
 * bus layouts and unbound pass-through, then how a host block is cut into chunks for a playback
 * renderer. Later ones cover bypass words, binding, the timer that carries settings between
 * parameters and engine, and saved state. The probes record what reaches them, so a test can
 * compare it with its input. Settings move only when timerCallback is called by hand, so the order
 * of edits and callbacks in those tests matters.
 */
#include "FakeHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Chronotone;
using ChronotoneTest::FakeHost;
using Prototype::InstanceBinding;

namespace
{
constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinite = std::numeric_limits<float>::infinity();

struct ProcessorTest : ::testing::Test
{
    // A fixture member, so JUCE's GUI and message system is up before the test body creates a
    // Processor and is shut down only after the body's locals are gone.
    juce::ScopedJuceInitialiser_GUI juce;
};

juce::RangedAudioParameter* parameterOf (Processor& processor, std::string_view id)
{
    // A string_view need not end in a null character, so the length is passed along with the
    // pointer. The result is null for an unknown id, and callers here use it unchecked, so a
    // mistyped id crashes the test.
    return processor.parameters.getParameter (juce::String (id.data(), id.size()));
}

/** Records every chunk the playback renderer is asked to fill. */
struct ChunkProbe final : Prototype::PlaybackRendererCore
{
    using PlaybackRendererCore::PlaybackRendererCore;

    struct Chunk
    {
        int length;
        // Set through orFallback in processBlock, so the optional is never empty in a recorded
        // chunk: a position the host did not give shows up as -1. The same holds for seconds with
        // -1.0, which is why tests may dereference it directly.
        std::optional<int64_t> samples;
        std::optional<double> seconds;
        int channels;
        bool realtime;
    };

    bool processBlock (juce::AudioBuffer<float>& buffer, bool realtime, const juce::AudioPlayHead::PositionInfo& position) noexcept override
    {
        chunks.push_back ({ buffer.getNumSamples(), position.getTimeInSamples().orFallback (-1), position.getTimeInSeconds().orFallback (-1.0),
                            buffer.getNumChannels(), realtime });
        // Doubling the signal sets rendered output apart from untouched input, so a test can tell
        // that the renderer's writes reach the host's buffer.
        buffer.applyGain (2.0f);
        return true;
    }

    std::vector<Chunk> chunks;
};

struct ProbeDocument final : Prototype::DocumentCore
{
    using DocumentCore::DocumentCore;

    std::unique_ptr<Prototype::PlaybackRendererCore> doCreatePlaybackRenderer() override
    {
        auto probe = std::make_unique<ChunkProbe> (*this);
        // The raw pointer is taken before ownership goes to the caller. It is valid only while
        // that renderer lives, and a further renderer made by the same document replaces it.
        lastProbe = probe.get();
        return probe;
    }

    ChunkProbe* lastProbe = nullptr;
};

/** Counts the host notifications of parameter changes. */
struct ParameterCounter final : juce::AudioProcessorListener
{
    // The map is keyed by parameter index and gains an entry on the first notification. An empty
    // map therefore means nothing was notified, and its size counts distinct parameters, not
    // calls.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    std::map<int, int> changes;
};
} // namespace

TEST_F (ProcessorTest, ThirtyFourParametersWithTheirIdsDefaultsAndAutomation)
{
    Processor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 34);

    struct Host { std::string_view id; std::string_view name; float value; bool automatable; };
    // The row order is the expected order in the processor's list: these four come first, and
    // region setting r follows at index 4 + r. Inserting a parameter among them shifts the indices
    // used below. The values are in real units, not the 0 to 1 form a host sees.
    const Host hostRows[] {
        { "prototype.araRender", "ARA Source Rendering", 1.0f, false },
        { "midi.channel", "MIDI Input Channel", 0.0f, true },
        { "capture.enabled", "Record Guide", 0.0f, true },
        { "bypass", "Bypass", 0.0f, false },
    };

    for (int i = 0; i < 4; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), juce::String (hostRows[i].id.data(), hostRows[i].id.size()));
        EXPECT_EQ (parameter->getName (100), juce::String (hostRows[i].name.data(), hostRows[i].name.size()));
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getValue()), hostRows[i].value) << hostRows[i].id;
        EXPECT_EQ (parameter->isAutomatable(), hostRows[i].automatable) << hostRows[i].id;
        EXPECT_EQ (parameter->getVersionHint(), 1);
    }

    auto* channel = dynamic_cast<juce::AudioParameterChoice*> (list[1]);
    ASSERT_NE (channel, nullptr);
    // One entry for "All" plus sixteen channels, so the choice index equals the channel number and
    // index 0 means no filter by number.
    EXPECT_EQ (channel->choices.size(), 17);
    EXPECT_EQ (channel->choices[0], "All");
    EXPECT_EQ (channel->choices[16], "16");
    EXPECT_EQ (processor.getBypassParameter(), list[3]);

    for (int row = 0; row < numRegionSettings; ++row)
    {
        const auto& definition = regionSettingRows[(size_t) row];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[4 + row]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), juce::String (definition.id.data(), definition.id.size()));
        EXPECT_EQ (parameter->getName (100), juce::String (definition.name.data(), definition.name.size()));
        EXPECT_FALSE (parameter->isAutomatable()) << definition.id;
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // The default is stored in normalised form and converted back, which can cost a little
        // float precision, hence the tolerance. The range limits below go through no conversion
        // and are compared exactly.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getDefaultValue()), definition.defaultValue, 1.0e-4) << definition.id;
        EXPECT_EQ (parameter->getNormalisableRange().start, definition.minimum) << definition.id;
        EXPECT_EQ (parameter->getNormalisableRange().end, definition.maximum) << definition.id;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr, definition.isChoice()) << definition.id;
    }

    EXPECT_EQ (processor.getName(), "Chronotone");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_EQ (processor.parameters.state.getType().toString(), "ChronotonePrototype");
}

TEST_F (ProcessorTest, BusesAndTheLayoutsTheyAccept)
{
    Processor processor;
    ASSERT_EQ (processor.getBusCount (true), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Timing guide");
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Main");

    // Builds a layout to ask about without applying it. An empty optional leaves the guide bus out
    // altogether, which differs from passing a disabled channel set: that gives two input buses
    // with the second one off. Both forms must be accepted.
    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out, std::optional<juce::AudioChannelSet> guide)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);

        if (guide)
            l.inputBuses.add (*guide);

        l.outputBuses.add (out);
        return l;
    };

    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo(), off = juce::AudioChannelSet::disabled();
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (stereo, stereo, off)));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (mono, mono, stereo)));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (stereo, stereo, mono)));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (stereo, stereo, std::nullopt)));
    // The rejected cases each break one rule: main input and output must match, the guide may be
    // at most stereo, and a matching main pair is still refused when it is wider than stereo.
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (stereo, mono, off)));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (stereo, stereo, juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), off)));
}

TEST_F (ProcessorTest, UnboundItPassesTheInputThroughWithNonFiniteSamplesSilenced)
{
    FakeHost host;
    auto& processor = host.addProcessor (0, 48000.0, 512);

    juce::AudioBuffer<float> buffer (4, 600);   // main stereo and an enabled guide pair

    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 600; ++i)
            buffer.setSample (c, i, 0.001f * (float) (i - 300) + 0.1f * (float) c);

    // The bad values sit near the start, in the middle and on the very last sample, so a loop that
    // stops early or cleans only part of the block would be caught.
    buffer.setSample (0, 5, notANumber);
    buffer.setSample (1, 300, infinite);
    buffer.setSample (1, 599, -infinite);
    // Copied after the bad values go in, because process overwrites the buffer in place. The check
    // below then picks its expectation from the copy: a finite sample must come back exactly, any
    // other as 0.
    auto expected = buffer;
    host.process (processor, buffer);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 600; ++i)
            ASSERT_EQ (buffer.getSample (c, i), std::isfinite (expected.getSample (c, i)) ? expected.getSample (c, i) : 0.0f) << c << " " << i;

    // Channels 2 and 3 held a ramp (channel 2 ran from -0.1 to about 0.5), so a magnitude of
    // exactly 0 shows that the guide input is cleared and does not leak into what the host gets
    // back.
    for (int c = 2; c < 4; ++c)
        EXPECT_EQ (buffer.getMagnitude (c, 0, 600), 0.0f) << "channel " << c;

    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST_F (ProcessorTest, UnboundProgrammeMaterialComesOutBitForBit)
{
    // A drum-like loop (decaying noise bursts on a 120 BPM grid), a voice-like tone (harmonics
    // with vibrato) and a logarithmic sweep, in blocks of changing size.
    constexpr double rate = 48000.0;
    constexpr int length = 96000;
    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    juce::Random random (3);
    juce::AudioBuffer<float> material (2, length);

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        // The time since the last beat wraps every 0.5 s, which is one beat at 120 BPM. The burst
        // restarts there at full level and has decayed by a factor of exp(-15) when the next one
        // begins.
        const auto sinceBeat = std::fmod (t, 0.5);
        const auto drum = (float) (std::exp (-sinceBeat * 30.0) * (random.nextFloat() * 2.0 - 1.0) * 0.6);
        auto voice = 0.0;

        for (int h = 1; h <= 8; ++h)
            voice += std::sin (juce::MathConstants<double>::twoPi * h * (220.0 * t + 0.02 * std::sin (juce::MathConstants<double>::twoPi * 5.5 * t))) / h;

        // The phase is the integral of 20 x 1000^(t/2), so the frequency climbs from 20 Hz at the
        // start to 20 kHz at t = 2 s, the end of the 96000 samples.
        const auto sweep = std::sin (juce::MathConstants<double>::twoPi * 20.0 * (std::pow (1000.0, t / 2.0) - 1.0) / std::log (1000.0) * 2.0);
        material.setSample (0, i, drum + (float) (0.15 * voice));
        material.setSample (1, i, drum + (float) (0.3 * sweep));
    }

    FakeHost host;
    auto& processor = host.addProcessor (0, rate, 4096);
    auto output = material;
    // The sizes straddle 256, the chunk length checked further down, with 255, 256 and 257, and
    // include a single sample and the full 4096 given to addProcessor.
    const int sizes[] { 1, 7, 256, 255, 257, 1000, 4096, 33 };
    auto maxDifference = 0.0f;

    for (int offset = 0, n = 0; offset < length; ++n)
    {
        // The last block is cut to what remains. One round of the sizes is 5905 samples, so
        // sixteen rounds reach 94480; the next blocks of 1, 7, 256, 255 and 257 leave 744, and
        // 1000 is shortened to that.
        const auto size = std::min (sizes[n % 8], length - offset);
        // This buffer refers to the samples of output from offset onwards and owns no memory, so
        // processing it changes output directly and nothing has to be copied back.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, offset, size);
        host.process (processor, block);
        offset += size;
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            maxDifference = std::max (maxDifference, std::abs (output.getSample (c, i) - material.getSample (c, i)));

    std::cout << "unbound pass-through of drums, voice and sweep in blocks of 1 to 4096: largest difference " << maxDifference << std::endl;
    EXPECT_EQ (maxDifference, 0.0f);
}

TEST_F (ProcessorTest, ABlockWithoutChannelsReturnsBeforeTrackingThePosition)
{
    FakeHost host;
    auto& processor = host.addProcessor (0);
    host.playHeadOf (processor).info.setTimeInSeconds (5.0);

    juce::AudioBuffer<float> empty (0, 256);
    host.process (processor, empty);
    // The play head already says 5 s, yet the text still shows 0, which proves that the early
    // return comes before the position is read. The same play head gives 5 as soon as a block has
    // channels.
    EXPECT_TRUE (processor.getDiagnosticText().contains ("Host seconds 0.000000 /"));

    juce::AudioBuffer<float> stereo (2, 256);
    stereo.clear();
    host.process (processor, stereo);
    EXPECT_TRUE (processor.getDiagnosticText().contains ("Host seconds 5.000000 /"));
}

TEST_F (ProcessorTest, AHostBlockIsRenderedInChunksOf256WithTheirOwnPositions)
{
    // The factory swaps in the probe document before any processor exists. Adding a processor with
    // the playback role then makes the document create its renderer, which is what fills
    // lastProbe.
    FakeHost host ([] (Prototype::HostNotifier& n) { return std::make_unique<ProbeDocument> (n); });
    auto& document = dynamic_cast<ProbeDocument&> (host.document());
    auto& processor = host.addProcessor (InstanceBinding::playbackRendererRole);
    ASSERT_NE (document.lastProbe, nullptr);

    auto& info = host.playHeadOf (processor).info;
    info.setTimeInSamples (48000);
    info.setTimeInSeconds (1.0);

    auto buffer = ChronotoneTest::sine (2, 1000, 48000.0, 440.0);
    const auto input = buffer;
    host.process (processor, buffer);

    const auto& chunks = document.lastProbe->chunks;
    ASSERT_EQ (chunks.size(), 4u);
    // 1000 samples split into three full chunks of 256 and a rest of 232. The last one starts at
    // offset 768, so it must report sample 48768 and 1.016 s instead of the position of the whole
    // block.
    const int lengths[] { 256, 256, 256, 232 };
    const int offsets[] { 0, 256, 512, 768 };

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (chunks[i].length, lengths[i]);
        EXPECT_EQ (chunks[i].samples, 48000 + offsets[i]);
        EXPECT_NEAR (*chunks[i].seconds, 1.0 + offsets[i] / 48000.0, 1.0e-12);
        EXPECT_EQ (chunks[i].channels, 2);
        EXPECT_TRUE (chunks[i].realtime);
    }

    // What the renderer wrote into each chunk is what the host gets back.
    for (int i = 0; i < 1000; ++i)
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), 2.0f * input.getSample (1, i)) << i;

    // The flag is read at process time, with no new prepare call in between. The buffer is already
    // doubled from the first pass, so only the newest chunk's flag is checked here.
    processor.setNonRealtime (true);
    host.process (processor, buffer);
    EXPECT_FALSE (document.lastProbe->chunks.back().realtime);
}

TEST_F (ProcessorTest, WithoutAPositionTheChunksCarryNone)
{
    FakeHost host ([] (Prototype::HostNotifier& n) { return std::make_unique<ProbeDocument> (n); });
    auto& document = dynamic_cast<ProbeDocument&> (host.document());
    auto& processor = host.addProcessor (InstanceBinding::playbackRendererRole);
    host.playHeadOf (processor).present = false;

    juce::AudioBuffer<float> buffer (1, 300);
    buffer.clear();
    host.process (processor, buffer);

    // 300 samples make chunks of 256 and 44. The second one is checked because adding an offset to
    // a missing position would turn it into a made-up one, such as 255 from -1 + 256.
    ASSERT_EQ (document.lastProbe->chunks.size(), 2u);
    EXPECT_EQ (document.lastProbe->chunks[1].samples, -1);
    EXPECT_EQ (document.lastProbe->chunks[1].seconds, -1.0);
    EXPECT_EQ (document.lastProbe->chunks[1].channels, 1);
}

TEST_F (ProcessorTest, BypassWordsRiseWithEveryChangeAndCarryTheFlag)
{
    Processor processor;
    auto* bypass = processor.getBypassParameter();
    EXPECT_EQ (processor.bypassWord.load(), 0u);

    bypass->setValueNotifyingHost (1.0f);
    const auto on = processor.bypassWord.load();
    EXPECT_EQ (on % 2, 1u);
    // A word is g x 2 + 2 plus the flag, so the lowest bit carries the bypass and the smallest
    // word with it on is 3. A lower bound is used because the generation g is shared beyond this
    // instance and may already have advanced.
    EXPECT_GE (on, 3u);

    bypass->setValueNotifyingHost (0.0f);
    const auto off = processor.bypassWord.load();
    EXPECT_EQ (off % 2, 0u);
    EXPECT_EQ (off, on + 1) << "the next generation: (g + 1) x 2 + 2 after g x 2 + 2 + 1";

    const auto next = makeBypassWord (true);
    // The free function draws from the same generation count as the parameter. With off = g x 2 +
    // 2, the next generation with the flag set is (g + 1) x 2 + 3, which is off + 3.
    EXPECT_EQ (next, off + 3);

    std::atomic<uint64_t> stored { next };
    EXPECT_FALSE (storeBypassWordIfLarger (stored, on)) << "an older change arriving late is ignored";
    EXPECT_EQ (stored.load(), next);
    EXPECT_TRUE (storeBypassWordIfLarger (stored, next + 2));

    // Zero means no word has been set, as no real word is below 2. The initial store works only on
    // that zero: it writes 3, the generation 0 word with the flag on, and a second attempt leaves
    // it alone.
    std::atomic<uint64_t> unset { 0 };
    EXPECT_TRUE (storeInitialBypassWord (unset, true));
    EXPECT_EQ (unset.load(), 3u);
    EXPECT_FALSE (storeInitialBypassWord (unset, false));
    EXPECT_EQ (unset.load(), 3u);
}

TEST_F (ProcessorTest, AControlsBypassIsItsWordWhenSetElseItsByte)
{
    Control control;
    EXPECT_FALSE (control.effectiveBypass());
    // While the word is 0, the plain flag decides. Any nonzero word then overrules it: 2 is even
    // and gives no bypass although the flag is true, and 7 is odd and gives bypass.
    control.bypass = true;
    EXPECT_TRUE (control.effectiveBypass());
    control.bypassWord = 2;
    EXPECT_FALSE (control.effectiveBypass());
    control.bypassWord = 7;
    EXPECT_TRUE (control.effectiveBypass());
    control.bypassWord = 2;
    // Comparing with the original is a separate reason to play it, so it counts even though the
    // word 2 says the bypass is off.
    control.compareOriginal = true;
    EXPECT_TRUE (control.playsOriginal());
}

TEST_F (ProcessorTest, ARateOfZeroOrNaNStillGivesFinitePositions)
{
    struct Case { double rate; int holdoff; };
    // The hold-off is 0.04 s in samples: 96000 x 0.04 = 3840 and 44100 x 0.04 = 1764. Zero, NaN
    // and negative rates all give 1920, the value for 48000, so an unusable rate is replaced by
    // 48000.
    const Case cases[] { { 0.0, 1920 }, { std::numeric_limits<double>::quiet_NaN(), 1920 }, { -44100.0, 1920 },
                         { 48000.0, 1920 }, { 96000.0, 3840 }, { 44100.0, 1764 } };

    for (const auto& c : cases)
    {
        Processor processor;
        processor.prepareToPlay (c.rate, 256);
        const auto& detector = processor.getOnsetDetector();
        EXPECT_EQ (detector.holdoffLength, c.holdoff) << c.rate;
        EXPECT_TRUE (std::isfinite (detector.holdCoefficient) && detector.holdCoefficient > 0.99f && detector.holdCoefficient < 1.0f) << c.rate;
        EXPECT_TRUE (std::isfinite (detector.slowCoefficient) && detector.slowCoefficient > 0.0f && detector.slowCoefficient < 0.001f) << c.rate;
        EXPECT_EQ (detector.onsetPass, -1);
    }

    for (const auto rate : { 0.0, std::numeric_limits<double>::quiet_NaN() })
    {
        FakeHost host;
        auto& processor = host.addProcessor (0, rate, 256);
        host.playHeadOf (processor).info.setTimeInSamples (48000);

        auto buffer = ChronotoneTest::sine (2, 256, 48000.0, 100.0);
        host.process (processor, buffer);

        // The 48000 samples divided by the fallback rate of 48000 give exactly 1 second; dividing
        // by the rate as passed would give infinity or NaN.
        EXPECT_TRUE (processor.getDiagnosticText().contains ("Host seconds 1.000000 /")) << rate;
        EXPECT_GT (buffer.getMagnitude (0, 256), 0.0f);
    }
}

TEST_F (ProcessorTest, DetailsTextOpensWithTheBindingAndTheRoles)
{
    FakeHost host;
    auto& unbound = host.addProcessor (0);
    // Only the start is compared, as the numbers after it depend on the play head. Line breaks and
    // spacing are part of the expectation, so a change to the wording of the details text has to
    // be made here too.
    EXPECT_TRUE (unbound.getDiagnosticText().startsWith (
        "Chronotone: original-source analysis and one-pass prepared pitch/time rendering\n"
        "ARA not bound: ordinary host-input neutral pass-through\n"
        "Instance roles: Playback no / Editor renderer no / Editor view no\n"
        "\nMIDI received 0 / recorded 0 / queue or capacity drops 0\nHost seconds "));

    auto& bound = host.addProcessor (InstanceBinding::playbackRendererRole | InstanceBinding::editorViewRole);
    EXPECT_TRUE (bound.getDiagnosticText().startsWith (
        "Chronotone: original-source analysis and one-pass prepared pitch/time rendering\n"
        "ARA binding observed\n"
        "Instance roles: Playback yes / Editor renderer no / Editor view yes\n"
        "Shared cached blocks 0 / fallback blocks 0 / idle blocks 0\n"
        "Assigned playback regions 0 | ARA archives stored/restored 0 / 0\n"));
}

TEST_F (ProcessorTest, ABindingHappensOnceAndFixesTheRoles)
{
    FakeHost host;
    auto& processor = host.addProcessor (InstanceBinding::editorRendererRole);
    // The second argument lists the roles the host knows and the third those it assigns. A
    // repeated bind returns false and changes nothing: the playback role is not added, the editor
    // renderer stays, and the document still counts just one.
    EXPECT_FALSE (processor.getBinding().bindToDocument (host.document(), 7, InstanceBinding::playbackRendererRole));
    EXPECT_EQ (processor.getBinding().getPlaybackRenderer(), nullptr);
    EXPECT_NE (processor.getBinding().getEditorRenderer(), nullptr);
    EXPECT_EQ (processor.getDocument(), &host.document());
    EXPECT_EQ (host.document().counters.editorRenderers.load(), 1);

    // Roles the host does not know are not assigned.
    auto& other = host.addProcessor (0);
    other.getBinding().bindToDocument (host.document(), InstanceBinding::editorViewRole, 7);
    EXPECT_EQ (other.getBinding().getPlaybackRenderer(), nullptr);
    EXPECT_NE (other.getBinding().getEditorView(), nullptr);
}

//==============================================================================
namespace
{
/** A document with one track of two regions on two modifications of one source, and an
    editor-renderer instance that sees the track. */
struct EditorRig
{
    FakeHost host;
    Prototype::AudioSource* source = nullptr;
    Prototype::PlaybackRegion* first = nullptr;
    Prototype::PlaybackRegion* second = nullptr;
    Processor* processor = nullptr;

    EditorRig()
    {
        host.edit ([&]
        {
            source = &host.addSource ("source", ChronotoneTest::sine (1, 4800, 48000.0, 220.0), 48000.0);
            auto& track = host.addTrack ("Vocals");
            first = &host.addRegion (host.addModification (*source, "modA"), &track, 0.0, 0.05);
            second = &host.addRegion (host.addModification (*source, "modB"), &track, 1.0, 0.05);
        });

        processor = &host.addProcessor (InstanceBinding::editorRendererRole);
        // The track is given to the editor renderer explicitly, after the edit that created it.
        // Through it the processor finds its regions, and both belong to the same sequence, so
        // adding the first one's sequence covers the second.
        processor->getBinding().getEditorRenderer()->addRegionSequence (*first->getRegionSequence());
    }

    // The engine knows a region by its address, and the processor's selectedItem holds the same
    // number. A key is therefore meaningful only while the region is alive.
    uint64_t keyOf (const Prototype::PlaybackRegion* region) const { return (uint64_t) reinterpret_cast<uintptr_t> (region); }
    RegionSettings settingsOf (const juce::String& id)
    {
        // The settings are copied while the engine's mutex is held and returned by value, so the
        // caller works on a snapshot. Changing it has no effect until it goes back through
        // setSettings. An unknown id makes at() throw.
        const std::lock_guard lock (host.body().engineMutex);
        return host.body().modifications.at (id).record.settings;
    }
};
} // namespace

TEST_F (ProcessorTest, TheTimerSelectsAnItemAndEngineSettingsReachTheParametersWithoutEcho)
{
    EditorRig rig;
    auto& processor = *rig.processor;
    ParameterCounter counter;
    processor.addListener (&counter);

    processor.timerCallback();
    EXPECT_EQ ((uint64_t) processor.selectedItem.load(), rig.keyOf (rig.first)) << "the first region of the editor's first sequence";
    EXPECT_TRUE (counter.changes.empty()) << "equal values notify nothing";

    auto changed = rig.settingsOf ("modA");
    changed[RegionRow::pitchStrength] = 55.0f;
    changed[RegionRow::alignGrid] = 4.0f;
    // Only the modification of the first region is changed. If the timer took its own parameter
    // writes for an outside edit, it would send them on to the whole track, and modB would show 55
    // instead of 0.
    rig.host.engine().setSettings (rig.keyOf (rig.first), changed);

    processor.timerCallback();
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("pitch.strength")->load(), 55.0f, 1.0e-4f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("align.grid")->load(), 4.0f);
    EXPECT_FALSE (processor.settingsDirty.load()) << "the processor's own writes are no outside change";
    EXPECT_EQ (counter.changes.size(), 2u);
    EXPECT_EQ (rig.settingsOf ("modB")[RegionRow::pitchStrength], 0.0f) << "nothing was written back to the track";

    // The counter is declared after the rig and so is destroyed first; the processor must not keep
    // a pointer to it.
    processor.removeListener (&counter);
}

TEST_F (ProcessorTest, AParameterChangedFromOutsideReachesEveryModificationOfTheTrack)
{
    EditorRig rig;
    auto& processor = *rig.processor;
    processor.timerCallback();

    auto* strength = parameterOf (processor, "pitch.strength");
    strength->setValueNotifyingHost (strength->convertTo0to1 (30.0f));
    // The change only raises a flag at this point. The next timer callback lowers it, writes the
    // value to both modifications and updates the processor's own settingsCopy.
    EXPECT_TRUE (processor.settingsDirty.load());

    processor.timerCallback();
    EXPECT_FALSE (processor.settingsDirty.load());
    EXPECT_NEAR (rig.settingsOf ("modA")[RegionRow::pitchStrength], 30.0f, 1.0e-4f);
    EXPECT_NEAR (rig.settingsOf ("modB")[RegionRow::pitchStrength], 30.0f, 1.0e-4f);
    EXPECT_NEAR (processor.settingsCopy[RegionRow::pitchStrength], 30.0f, 1.0e-4f);

    // The instance's own parameters do not count as region settings.
    parameterOf (processor, "midi.channel")->setValueNotifyingHost (0.5f);
    parameterOf (processor, "capture.enabled")->setValueNotifyingHost (1.0f);
    EXPECT_FALSE (processor.settingsDirty.load());
}

TEST_F (ProcessorTest, TheBypassReachesTheEditorRenderersControls)
{
    EditorRig rig;
    auto& processor = *rig.processor;
    processor.timerCallback();

    auto* controlA = rig.host.engine().getControl (rig.keyOf (rig.first));
    auto* controlB = rig.host.engine().getControl (rig.keyOf (rig.second));
    ASSERT_NE (controlA, nullptr);
    ASSERT_NE (controlB, nullptr);
    ASSERT_TRUE (processor.controlList.acquire());
    EXPECT_EQ (processor.controlList.acquire()->count, 2);

    processor.getBypassParameter()->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (controlA->effectiveBypass());
    EXPECT_TRUE (controlB->effectiveBypass());

    const auto newest = controlA->bypassWord.load();
    // The newest word has the flag set, so one less is the same generation with the flag off. The
    // call still returns true, so its result does not tell whether the Controls took the word.
    EXPECT_TRUE (processor.publishBypassState (newest - 1, false));
    EXPECT_EQ (controlA->bypassWord.load(), newest) << "an older word is ignored";

    bool flag = false;
    EXPECT_TRUE (processor.readControlBypass (flag));
    EXPECT_TRUE (flag);

    // The host bypassing the instance marks its Controls.
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    rig.host.process (processor, buffer, true);
    EXPECT_TRUE (controlA->hostBypass.load());
    rig.host.process (processor, buffer, false);
    EXPECT_FALSE (controlA->hostBypass.load());
}

TEST_F (ProcessorTest, StateRoundTripWithItsClampsAndResets)
{
    juce::MemoryBlock saved;

    {
        Processor original;
        parameterOf (original, "pitch.strength")->setValueNotifyingHost (0.25f);
        parameterOf (original, "capture.enabled")->setValueNotifyingHost (1.0f);
        parameterOf (original, "prototype.araRender")->setValueNotifyingHost (0.0f);
        original.editorWidth = 1800;
        original.guideRole = 2;
        original.getStateInformation (saved);
    }

    Processor restored;
    // Not everything saved comes back: recording was saved on and returns off, and source
    // rendering was saved off and returns on. The strength, the editor width and the guide role
    // are kept.
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (restored.parameters.getRawParameterValue ("pitch.strength")->load(), 25.0f, 1.0e-4f);
    EXPECT_EQ (restored.parameters.getRawParameterValue ("capture.enabled")->load(), 0.0f);
    EXPECT_EQ (restored.parameters.getRawParameterValue ("prototype.araRender")->load(), 1.0f);
    EXPECT_EQ (restored.editorWidth.load(), 1800);
    EXPECT_EQ (restored.guideRole.load(), 2);
    EXPECT_FALSE (restored.settingsDirty.load()) << "a current state takes the engine's settings";
    EXPECT_EQ (restored.pendingBypass.load(), 0) << "unbound, the bypass waits for the regions";

    // Edits the saved XML, loads it into a new processor and returns width, height, guide role,
    // strength and the legacy flag. The strength is set to 77 beforehand, so the result tells the
    // outcomes apart: 25 means the state was accepted, 77 that it was ignored, and 0 that the
    // parameter was reset.
    const auto withAttributes = [&] (const std::function<void (juce::XmlElement&)>& change)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        change (*xml);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        Processor processor;
        parameterOf (processor, "pitch.strength")->setValueNotifyingHost (0.77f);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        return std::make_tuple (processor.editorWidth.load(), processor.editorHeight.load(), processor.guideRole.load(),
                                processor.parameters.getRawParameterValue ("pitch.strength")->load(), processor.legacyGuidePending.load());
    };

    // Out-of-range values are pulled to the nearest limit and the rest of the state still loads:
    // width 900 becomes 1000, height 5000 becomes 1500 and role -4 becomes 0. At the other end,
    // role 7 becomes 2.
    EXPECT_EQ (withAttributes ([] (auto& x) { x.setAttribute ("editorWidth", 900); x.setAttribute ("editorHeight", 5000); x.setAttribute ("guideRole", -4); }),
               std::make_tuple (1000, 1500, 0, 25.0f, false));
    EXPECT_EQ (std::get<2> (withAttributes ([] (auto& x) { x.setAttribute ("guideRole", 7); })), 2);
    // An unknown or absent schema rejects the state as a whole: the saved width of 1800 and role 2
    // are not taken over, and the defaults 1600, 1000 and 0 remain. Schema 1 is still read and
    // marks the guide as pending from an older state.
    EXPECT_EQ (withAttributes ([] (auto& x) { x.setAttribute ("schema", 3); }), std::make_tuple (1600, 1000, 0, 77.0f, false));
    EXPECT_EQ (withAttributes ([] (auto& x) { x.removeAttribute ("schema"); }), std::make_tuple (1600, 1000, 0, 77.0f, false));
    EXPECT_TRUE (std::get<4> (withAttributes ([] (auto& x) { x.setAttribute ("schema", 1); })));

    // A state without a region parameter resets it to its default.
    const auto missing = withAttributes ([] (auto& x)
    {
        for (auto* child = x.getFirstChildElement(); child != nullptr; child = child->getNextElement())
            if (child->getStringAttribute ("id") == "pitch.strength")
            {
                // The element is deleted here, so the loop has to end at once; its step would
                // otherwise ask the deleted child for the next one.
                x.removeChildElement (child, true);
                break;
            }
    });
    EXPECT_EQ (std::get<3> (missing), 0.0f);

    Processor untouched;
    // Data that does not hold a readable state is ignored, and the editor width keeps its default.
    untouched.setStateInformation ("garbage", 7);
    EXPECT_EQ (untouched.editorWidth.load(), 1600);
}
