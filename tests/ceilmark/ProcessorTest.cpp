/*
 * Drives a look-ahead limiter plug-in as a host would: prepare at a rate, process blocks, reset,
 * save and load state, then judge it by its output buffers, parameters and published meters. The
 * constructor of the rig prepares the processor, since blocks need a prepared engine. A host
 * reset, a loaded state and a meter reset are requests that the next block carries out, so those
 * tests process one more block before looking at the result. The noise is seeded, which lets one
 * rig serve as the control of another.
 */
#include "effects/dynamics/ceilmark/Processor.h"

#include "frame/ParameterTable.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int blockSize = 480;

/** A Ceilmark processor prepared at a rate, fed blocks of quiet noise. */
struct Rig : TestSupport::ProcessorRig<Ceilmark::Processor>
{
    juce::Random random { 5 };

    explicit Rig (double rate = 48000.0) { processor->prepareToPlay (rate, blockSize); }

    juce::AudioBuffer<float> block (float amplitude = 0.1f, int channels = 2, bool hostBypass = false)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

        processBlock (buffer, hostBypass);
        return buffer;
    }
};
}

TEST (CeilmarkProcessor, DeclaresItsClassValuesParametersAndBuses)
{
    Rig rig;
    auto& p = *rig.processor;

    EXPECT_EQ (p.getName(), "Ceilmark");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.05);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Main");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Main");
    EXPECT_EQ (p.getBypassParameter(), p.core.parameters.getParameter ("bypass"));
    EXPECT_EQ (p.core.editorWidth.load(), 1600);
    EXPECT_EQ (p.core.editorHeight.load(), 1000);
    EXPECT_EQ (p.ceilingDb.load(), -1.0f);

    struct Row { const char* id; const char* name; float minimum, maximum, defaultValue; };
    const Row rows[] {
        { "driveDb", "Drive (dB)", 0, 24, 0 },
        { "ceilingDb", "Ceiling (dBTP)", -12, 0, -1 },
        { "lookaheadMs", "Lookahead (ms)", 0.5f, 10, 3 },
        { "releaseMs", "Release (ms)", 10, 1000, 100 },
    };

    // Position counts as well as id: the four float parameters take indices 0 to 3 and the
    // switches 4 to 6.
    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 7);

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (all[(int) i]);
        ASSERT_NE (f, nullptr) << rows[i].id;
        EXPECT_EQ (f->paramID, rows[i].id);
        EXPECT_EQ (f->getName (64), rows[i].name);
        EXPECT_EQ (f->range.start, rows[i].minimum);
        EXPECT_EQ (f->range.end, rows[i].maximum);
        EXPECT_EQ (f->get(), rows[i].defaultValue);
    }

    const char* bools[][2] { { "adaptive", "Adaptive release" }, { "delta", "Delta (level-compensated audition)" }, { "bypass", "Bypass" } };
    for (int i = 0; i < 3; ++i)
    {
        auto* b = dynamic_cast<juce::AudioParameterBool*> (all[4 + i]);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->paramID, bools[i][0]);
        EXPECT_EQ (b->getName (64), bools[i][1]);
        // True for index 0 alone: adaptive release starts on, delta and bypass start off.
        EXPECT_EQ (b->get(), i == 0);
    }

    EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (all[1])->getCurrentValueAsText(), "-1.0");
}

TEST (CeilmarkProcessor, LatencyDependsOnTheRateOnly)
{
    struct Case { double rate; int latency; };
    // The figures fit 12 ms rounded up to a whole sample plus 97 samples: 48000 gives 576 + 97 =
    // 673, 96000 gives 1152 + 97 = 1249, and 44100 gives 529.2, so 530 + 97 = 627. A rate of zero
    // or NaN falls back to 48000.
    for (const auto& c : { Case { 44100.0, 627 }, Case { 48000.0, 673 }, Case { 96000.0, 1249 },
                           Case { 0.0, 673 }, Case { std::numeric_limits<double>::quiet_NaN(), 673 } })
    {
        Rig rig (c.rate);
        EXPECT_EQ (rig.processor->getLatencySamples(), c.latency) << c.rate;
        // Even the longest lookahead, followed by a new preparation, must leave the latency alone;
        // otherwise a parameter move would shift the track against the host's delay compensation.
        rig.set ("lookaheadMs", 10.0f);
        rig.processor->prepareToPlay (c.rate, blockSize);
        EXPECT_EQ (rig.processor->getLatencySamples(), c.latency) << c.rate;
    }

    Rig guarded (0.0);
    EXPECT_EQ (guarded.processor->core.analysisBus.sampleRate.load(), 48000.0f);
}

TEST (CeilmarkProcessor, QuietAudioComesOutDelayedByTheReportedLatency)
{
    Rig rig;
    // With peaks of 0.2 under a 0 dB ceiling and no drive, the limiter has nothing to reduce and
    // should act as a pure delay.
    rig.set ("ceilingDb", 0.0f);
    rig.processor->reset();
    std::vector<float> in, out;

    for (int b = 0; b < 10; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto v = 0.2f * std::sin (0.05f * (float) (b * blockSize + i));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, -v);
            in.push_back (v);
        }
        rig.processor->processBlock (buffer, rig.midi);
        for (int i = 0; i < blockSize; ++i)
            out.push_back (buffer.getSample (0, i));
    }

    const auto d = (size_t) rig.processor->getLatencySamples();
    // The first 673 outputs precede the signal. From there to the end of the 4800 samples the
    // match is exact, so a gain of nearly 1 or a filter in the path would fail.
    for (size_t i = d; i < in.size(); ++i)
        ASSERT_EQ (out[i], in[i - d]) << i;
}

TEST (CeilmarkProcessor, SurplusChannelsAreClearedAndMonoIsProcessed)
{
    Rig rig;
    // Four channels on a stereo layout: the surplus two must come back silent instead of passing
    // the input through unlimited.
    juce::AudioBuffer<float> buffer (4, blockSize);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, blockSize);
    rig.processor->processBlock (buffer, rig.midi);
    EXPECT_EQ (buffer.getMagnitude (2, 0, blockSize), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, blockSize), 0.0f);
    EXPECT_EQ (rig.processor->core.analysisBus.channels.load(), 2);

    auto& p = *rig.processor;
    ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    p.prepareToPlay (48000.0, blockSize);
    rig.block (0.1f, 1);
    EXPECT_EQ (p.core.analysisBus.channels.load(), 1);
}

TEST (CeilmarkProcessor, HostResetResetsTheEngineAndBumpsTheGeneration)
{
    Rig rig;
    const auto before = rig.processor->core.analysisBus.generation.load();
    rig.block (1.0f);
    // A planted value, so that finding zero later proves the peak was cleared.
    rig.processor->core.analysisBus.peaks[0] = 0.7f;
    rig.processor->reset();
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), before) << "the reset waits for the next block";

    // The loud block of 480 samples is still inside the 673-sample delay. Without clearing, it
    // would start to appear 193 samples into this silent block.
    const auto out = rig.block (0.0f);
    EXPECT_EQ (rig.processor->core.analysisBus.generation.load(), before + 1);
    EXPECT_EQ (rig.processor->core.analysisBus.peaks[0].load(), 0.0f);
    EXPECT_EQ (out.getMagnitude (0, 0, blockSize), 0.0f) << "the delay line was cleared";
}

TEST (CeilmarkProcessor, StateRoundTripsAndAcceptsOnlyItsOwnRecords)
{
    Rig source;
    source.set ("driveDb", 7.5f);
    source.set ("delta", 1.0f);
    source.processor->core.editorWidth = 1300;
    const auto saved = source.state();

    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraCeilmarkState");
    EXPECT_EQ (xml->getIntAttribute ("schema"), 1);
    EXPECT_FALSE (xml->hasAttribute ("selectedTarget"));

    Rig target;
    const auto generation = target.processor->core.analysisBus.generation.load();
    target.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (target.processor->core.parameters.getRawParameterValue ("driveDb")->load(), 7.5f);
    EXPECT_EQ (target.processor->core.parameters.getRawParameterValue ("delta")->load(), 1.0f);
    EXPECT_EQ (target.processor->core.editorWidth.load(), 1300);
    target.block();
    EXPECT_EQ (target.processor->core.analysisBus.generation.load(), generation + 1) << "a loaded state resets the engine";

    struct Case { const char* xml; bool accepted; int width, height; };
    // Sizes out of range are clamped (500 to 1080, 5000 to 1500) and missing ones take the
    // defaults. A missing schema passes, but another tag or schema 2 rejects the record as a
    // whole.
    const Case cases[] {
        { "<VelmoraCeilmarkState schema=\"1\" editorWidth=\"500\" editorHeight=\"5000\"/>", true, 1080, 1500 },
        { "<VelmoraCeilmarkState/>", true, 1600, 1000 },
        { "<VelmoraState schema=\"1\" editorWidth=\"1200\" editorHeight=\"900\"/>", false, 0, 0 },
        { "<VelmoraCeilmarkState schema=\"2\" editorWidth=\"1200\" editorHeight=\"900\"/>", false, 0, 0 },
    };

    for (const auto& c : cases)
    {
        Rig rig;
        // Values unlike the defaults and the expected results, so a rejected record must leave
        // them visibly untouched.
        rig.processor->core.editorWidth = 1111;
        rig.processor->core.editorHeight = 999;
        rig.load (c.xml);
        EXPECT_EQ (rig.processor->core.editorWidth.load(), c.accepted ? c.width : 1111) << c.xml;
        EXPECT_EQ (rig.processor->core.editorHeight.load(), c.accepted ? c.height : 999) << c.xml;
    }

    Rig garbage;
    const char junk[] = "not a state";
    garbage.processor->setStateInformation (junk, (int) sizeof (junk));
    EXPECT_FLOAT_EQ (garbage.processor->core.parameters.getRawParameterValue ("ceilingDb")->load(), -1.0f);
}

TEST (CeilmarkProcessor, ResetMetersClearsTheLoudnessButNotTheAudio)
{
    Rig a, b;
    // 400 blocks of 480 samples are 4 s, enough to fill the 3 s short-term window before the
    // reset.
    for (int i = 0; i < 400; ++i)
    {
        a.block (0.3f);
        b.block (0.3f);
    }
    ASSERT_FALSE (std::isnan (a.processor->inputLoudness.shortTerm.load()));
    ASSERT_FALSE (std::isnan (a.processor->outputLoudness.truePeakDb.load()));

    a.processor->resetMetersCounter.fetch_add (1);
    const auto outA = a.block (0.3f);
    const auto outB = b.block (0.3f);

    // NaN means no reading yet. The single block since the reset lasts 10 ms, far too little for a
    // new short-term value.
    EXPECT_TRUE (std::isnan (a.processor->inputLoudness.shortTerm.load()));
    EXPECT_TRUE (std::isnan (a.processor->inputLoudness.integrated.load()));
    EXPECT_TRUE (std::isnan (a.processor->outputLoudness.shortTerm.load()));
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ (outA.getSample (0, i), outB.getSample (0, i));
}

TEST (CeilmarkProcessor, NonFiniteParametersAndSamplesNeverReachTheOutput)
{
    // The two writes go straight to the raw values, past the range limits of the parameters, so
    // the engine itself has to cope with them.
    Rig rig;
    *rig.processor->core.parameters.getRawParameterValue ("driveDb") = std::numeric_limits<float>::quiet_NaN();
    *rig.processor->core.parameters.getRawParameterValue ("releaseMs") = std::numeric_limits<float>::infinity();

    // Twenty blocks of 37 make 740 samples, 67 more than the latency, so the last block shows
    // processed input and not just the empty delay line.
    for (int b = 0; b < 20; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 37);
        for (int i = 0; i < 37; ++i)
        {
            buffer.setSample (0, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 2.0f);
            buffer.setSample (1, i, i % 5 == 0 ? -std::numeric_limits<float>::infinity() : -2.0f);
        }
        rig.processor->processBlock (buffer, rig.midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 37; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }
}

TEST (CeilmarkProcessor, APreparationThatCannotAllocateKeepsAudioPassingUnchanged)
{
    // The loudness states cannot measure beyond 2822400 Hz, so the meters fail to prepare.
    Rig rig (4000000.0);
    EXPECT_FALSE (rig.processor->core.isPrepared());
    // Unprocessed audio passes without delay, so the reported latency must be zero too.
    EXPECT_EQ (rig.processor->getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (2, 64);
    // The ramp climbs to 1.26, above full scale, so an unchanged output also shows that no
    // limiting took place.
    for (int i = 0; i < 64; ++i)
        buffer.setSample (1, i, 0.02f * (float) i);
    rig.processor->processBlock (buffer, rig.midi);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (buffer.getSample (1, i), 0.02f * (float) i);

    rig.processor->prepareToPlay (48000.0, blockSize);
    EXPECT_TRUE (rig.processor->core.isPrepared());
    EXPECT_EQ (rig.processor->getLatencySamples(), 673);
}
