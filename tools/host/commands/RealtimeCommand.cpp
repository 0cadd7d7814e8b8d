/*
 * Runs blocks on an audio thread and counts the allocations, locks, sleeps and file calls made
 * inside them. runPhases walks the phase table and gives a BlockTarget two calls per block,
 * beforeBlock for host-side work and processBlock for the measured call. ModuleTarget puts a
 * hosted module behind that interface; PlantedViolations puts code there whose counts are known in
 * advance, so the self-test exercises the same loop. The monitor is armed before a counted phase
 * and disarmed after it, and the reports come back as PhaseResults, which decide between a return
 * of 0 and a CommandFailure.
 */
#include "AudioThread.h"
#include "BlockRunner.h"
#include "Commands.h"
#include "CommandSupport.h"
#include "DirectProcessor.h"
#include "MidiFeed.h"
#include "RealtimeMonitor.h"
#include "Signals.h"

#include <array>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <unistd.h>

// Brackets an effect's real-time work: 1 opens a section and 0 closes it. An open needs its close,
// because a lock between the two counts as a violation and one outside does not.
extern "C" void velmoraRealtimeSection (int entering) noexcept;

namespace
{
    constexpr double sampleRate = 48000.0;
    // Both input buffers are four times this long and are read from starts within the first three
    // quarters, so these factors have to change together.
    constexpr int maxBlockSize = 1024;
    constexpr int steadyBlockSize = 256;

    /** One stretch of processing; counted stretches must see no violation. */
    struct Phase
    {
        const char* name;
        bool counted;
        int numBlocks;
        bool varyBlockSizes;
        bool automate;
    };

    // The warm-up goes first and uncounted, so what a target does once in its first 32 blocks,
    // 8192 samples, stays out of the reports. Automation and varying sizes have phases of their
    // own, so a violation can be pinned on one of them.
    constexpr Phase phases[] {
        { "warm-up",     false,  32, false, false },
        { "steady",      true,  256, false, false },
        { "automation",  true,  256, false, true },
        { "block sizes", true,  256, true,  false },
    };

    /** What the phases drive: the module itself, or the self-test's planted violations. */
    struct BlockTarget
    {
        virtual ~BlockTarget() = default;

        /** Host-side work before a block, outside the module's process call. */
        virtual void beforeBlock (int blockIndex, int numSamples, bool automate) = 0;
        // Must get the same numSamples as the beforeBlock call just before it, since the input and
        // the event offsets were laid out for that length.
        virtual void processBlock (int numSamples) = 0;
    };

    /** What the module hears besides its main input. */
    struct Feeds
    {
        bool midi = false;        // MidiFeed's notes as events and its controllers as the MIDI CC parameters
        bool sidechain = false;   // noise bursts on every further input bus
    };

    /** Drives the module's IAudioProcessor with noise and, when asked, automation of every
        parameter (several points per block) and of the host bypass, MIDI and a sidechain. */
    class ModuleTarget final : public BlockTarget
    {
    public:
        // Members initialise in declaration order, so processor is ready when noise asks for its
        // channel count. One noise channel is made even for a module without inputs.
        ModuleTarget (juce::AudioPluginInstance& instance, const ParameterTable& table, Feeds feedsToSend)
            : processor (instance, maxBlockSize),
              noise (Signals::noise (juce::jmax (1, processor.getNumInputChannels()), 4 * maxBlockSize, 0.5f, 3)),
              bursts (Signals::noise (2, 4 * maxBlockSize, 0.5f, 4)),
              feeds (feedsToSend)
        {
            for (auto* row : table.getNonBypassRows())
                parameterIds.push_back (row->vstId);

            if (auto* bypass = table.findBypass())
                bypassId = bypass->vstId;

            // Drum-like hits: 5 ms of noise every 1536 samples, near silence between them.
            for (int c = 0; c < bursts.getNumChannels(); ++c)
                for (int i = 0; i < bursts.getNumSamples(); ++i)
                    bursts.setSample (c, i, bursts.getSample (c, i) * (i % 1536 < 240 ? 1.0f : 0.001f));

            // A host sends controllers as the MIDI CC parameters its controller maps them to.
            for (const auto& row : table.getRows())
                for (int channel = 0; channel < 16; ++channel)
                    for (const auto controller : { 120, 123 })
                        if (row.isMidiController && row.name == "MIDI CC " + juce::String (channel) + "|" + juce::String (controller))
                            controllerIds[(size_t) channel][controller == 120 ? 0 : 1] = row.vstId;

            // Channel 0 with controller 120 stands for the whole table here. Other slots may stay
            // empty, and addMidi then drops their messages.
            if (feeds.midi && ! controllerIds[0][0].has_value())
                throw CommandFailure ("--midi: the module has no MIDI CC parameters (no MIDI input?)");
        }

        void beforeBlock (int blockIndex, int numSamples, bool automate) override
        {
            // The offset is 0 to 3071, so even a block of 1024 ends within the 4096 samples of
            // noise.
            const auto offset = random.nextInt (3 * maxBlockSize);

            for (int c = 0; c < processor.getNumInputChannels(); ++c)
                std::copy_n (noise.getReadPointer (c, offset), numSamples, processor.getInput (c));

            // Bus 0 is the main input filled above. The read position follows the stream and wraps
            // at 3072, which is two hit periods of 1536, so the hits stay evenly spaced across the
            // wrap. The two burst channels serve a bus of any width through c % 2.
            if (feeds.sidechain)
                for (int bus = 1; bus < processor.getNumInputBuses(); ++bus)
                    for (int c = 0; c < processor.getNumBusInputChannels (bus); ++c)
                        std::copy_n (bursts.getReadPointer (c % 2, (int) (fedSamples % (3 * maxBlockSize))), numSamples, processor.getBusInput (bus, c));

            fedSamples += numSamples;

            if (feeds.midi)
                addMidi (numSamples);

            if (! automate)
                return;

            auto& changes = processor.getInputChanges();

            for (auto id : parameterIds)
            {
                changes.add (id, 0, random.nextDouble());

                // The middle point needs three samples to be distinct from both ends: 256 gives
                // offsets 0, 128 and 255, but with 2 the middle would be 1, already the last
                // sample.
                if (numSamples > 2)
                    changes.add (id, numSamples / 2, random.nextDouble());

                changes.add (id, numSamples - 1, random.nextDouble());
            }

            // Bypass changes every 16 blocks: block 0 sends 0.0, block 16 sends 1.0 and block 32
            // sends 0.0 again. blockIndex restarts in each phase, and this pattern with it.
            if (bypassId.has_value() && blockIndex % 16 == 0)
                changes.add (*bypassId, 0, (blockIndex / 16) % 2 == 1 ? 1.0 : 0.0);
        }

        void processBlock (int numSamples) override
        {
            // A failed call is counted instead of thrown, so the phase runs on and no exception is
            // raised on the audio thread. runRealtime checks the counter once runPhases has
            // returned.
            if (processor.process (numSamples) != Steinberg::kResultOk)
                ++failedCalls;
        }

        int failedCalls = 0;

    private:
        // Turns the feed's messages into what a VST3 module receives: notes become events and
        // controllers become parameter changes. midiBlocks counts on across phases, unlike
        // blockIndex, so the feed does not start over at a phase boundary.
        void addMidi (int numSamples)
        {
            MidiFeed::Block messages;
            const auto count = MidiFeed::messagesFor (midiBlocks++, numSamples, messages);

            for (int i = 0; i < count; ++i)
            {
                const auto& m = messages[(size_t) i];

                if (m.kind == MidiFeed::Message::controller)
                {
                    // Feed channels count from 1, the table's from 0. An empty slot drops the
                    // message. Dividing by 127 maps the controller value to the 0 to 1 range of a
                    // normalised parameter.
                    if (const auto id = controllerIds[(size_t) (m.channel - 1)][m.number == 120 ? 0 : 1])
                        processor.getInputChanges().add (*id, m.sampleOffset, m.value / 127.0);

                    continue;
                }

                Vst::Event event {};
                event.sampleOffset = m.sampleOffset;
                event.flags = Vst::Event::kIsLive;

                if (m.kind == MidiFeed::Message::noteOn)
                {
                    event.type = Vst::Event::kNoteOnEvent;
                    // The fields are channel, pitch, tuning, velocity, length and noteId; length 0
                    // and noteId -1 mean that neither is given.
                    event.noteOn = { (Steinberg::int16) (m.channel - 1), (Steinberg::int16) m.number, 0.0f, (float) m.value / 127.0f, 0, -1 };
                }
                else
                {
                    event.type = Vst::Event::kNoteOffEvent;
                    // NoteOffEvent has velocity and noteId ahead of tuning and no length, so the
                    // note-on initialiser cannot be copied here.
                    event.noteOff = { (Steinberg::int16) (m.channel - 1), (Steinberg::int16) m.number, (float) m.value / 127.0f, -1, 0.0f };
                }

                processor.getInputEvents().addEvent (event);
            }
        }

        DirectProcessor processor;
        juce::AudioBuffer<float> noise, bursts;
        Feeds feeds;
        std::vector<Vst::ParamID> parameterIds;
        std::optional<Vst::ParamID> bypassId;
        // Indexed by channel from 0, then by 0 for controller 120 and 1 for 123. The constructor
        // and addMidi must agree on this mapping.
        std::array<std::array<std::optional<Vst::ParamID>, 2>, 16> controllerIds {};
        juce::int64 fedSamples = 0, midiBlocks = 0;
        // One stream feeds both the noise offsets and the automation values; the fixed seed makes
        // the sequence repeat from run to run.
        juce::Random random { 99 };
    };

    /** Plants one violation of each kind inside the spans that count, and host-side calls
        outside them that must not count. */
    class PlantedViolations final : public BlockTarget
    {
    public:
        // With false the sections still open and close but stay empty, so a count can come only
        // from calls that should be ignored.
        explicit PlantedViolations (bool plantInside) : plant (plantInside) {}

        void beforeBlock (int, int, bool) override
        {
            // The host's own allocation and lock, outside the module's process call.
            char* volatile hostAllocation = new char[64];
            delete[] hostAllocation;
            const std::lock_guard<std::mutex> hostLock (mutex);
        }

        void processBlock (int) override
        {
            // The guard lasts until processBlock returns and so covers the client's lock as well.
            // Only the section calls below tell that lock from the planted one.
            const RealtimeMonitor::ScopedModuleCall moduleCall;

            {
                // A lock of the plug-in client's, outside the effect's section: not counted.
                const std::lock_guard<std::mutex> clientLock (mutex);
            }

            velmoraRealtimeSection (1);

            if (plant)
            {
                // The volatile pointer keeps the compiler from removing a malloc and free pair
                // whose memory goes unused, which would leave nothing to count.
                void* volatile allocation = std::malloc (32);
                std::free (allocation);
                { const std::lock_guard<std::mutex> lock (mutex); }
                // This is the block's one sleep: it gives up the processor without adding a real
                // delay.
                sched_yield();

                // The self-test expects one file call per block, so the close must not add a
                // second count.
                if (const auto fd = ::open ("/dev/null", O_RDONLY); fd >= 0)
                    ::close (fd);
            }

            velmoraRealtimeSection (0);
        }

    private:
        bool plant;
        std::mutex mutex;
    };

    // phase points into the static phases table, so a result can outlive the runPhases call that
    // made it.
    struct PhaseResult
    {
        const Phase* phase;
        RealtimeMonitor::Report report;
    };

    // Returns one report per counted phase, three for the four table entries. The same target goes
    // through the whole table, so its state carries over from the warm-up onwards.
    std::vector<PhaseResult> runPhases (BlockTarget& target)
    {
        std::vector<PhaseResult> results;
        // Reserved for the whole table up front, so push_back does not reallocate on the audio
        // thread.
        results.reserve (std::size (phases));

        runOnAudioThread ([&]
        {
            juce::Random sizes (5);

            for (auto& phase : phases)
            {
                // The monitor stays armed through beforeBlock too, so telling host work from
                // module work is left to the module call span, not to the arming.
                if (phase.counted)
                    RealtimeMonitor::arm();

                for (int block = 0; block < phase.numBlocks; ++block)
                {
                    // Every eighth block is a single sample, 32 of the 256. The others range from
                    // 1 to 1024, since nextInt yields 0 to 1023.
                    const auto n = phase.varyBlockSizes ? (block % 8 == 0 ? 1 : 1 + sizes.nextInt (maxBlockSize)) : steadyBlockSize;
                    target.beforeBlock (block, n, phase.automate);
                    target.processBlock (n);
                }

                // disarm runs while the element is being built, before push_back stores it, so the
                // storing falls outside the counted stretch.
                if (phase.counted)
                    results.push_back ({ &phase, RealtimeMonitor::disarm() });
            }
        });

        return results;
    }

    void printResult (const PhaseResult& result)
    {
        const auto& r = result.report;
        // counts is indexed in the order printed. A further kind would need its own column here,
        // while the loop below follows numKinds.
        std::printf ("  %-12s %4d blocks, %4llu process calls, %4llu sections:  allocations %llu  locks %llu  sleeps %llu  file calls %llu\n",
                     result.phase->name, result.phase->numBlocks, (unsigned long long) r.moduleCalls,
                     (unsigned long long) r.sectionsOpened, (unsigned long long) r.counts[0], (unsigned long long) r.counts[1],
                     (unsigned long long) r.counts[2], (unsigned long long) r.counts[3]);

        for (int k = 0; k < RealtimeMonitor::numKinds; ++k)
        {
            const auto& offence = r.firstOffences[(size_t) k];

            if (! offence.present)
                continue;

            std::printf ("    first of the %s: %s, called from\n", RealtimeMonitor::getKindName ((RealtimeMonitor::Kind) k), offence.function);
            std::fflush (stdout);
            RealtimeMonitor::printStack (offence, stdout);
        }

        std::fflush (stdout);
    }

    // Runs the phases with and without the plants: the first pass reveals missed violations, the
    // second false alarms. Mismatches are collected and printed before the CommandFailure is
    // thrown.
    int runSelfTest()
    {
        juce::StringArray problems;

        for (const auto plant : { true, false })
        {
            PlantedViolations target (plant);
            std::printf ("self-test, %s:\n", plant ? "violations planted in the spans" : "host-side calls only");

            for (auto& result : runPhases (target))
            {
                printResult (result);
                const auto blocks = (std::uint64_t) result.phase->numBlocks;
                const auto& counts = result.report.counts;
                // With plants, a phase of 256 blocks must count exactly 256 of each kind, and
                // without them 0. If the client's lock were counted too, the locks would come to
                // 512 and fail the test.
                const std::array<std::uint64_t, RealtimeMonitor::numKinds> expected {
                    plant ? blocks : 0, plant ? blocks : 0, plant ? blocks : 0, plant ? blocks : 0 };

                for (int k = 0; k < RealtimeMonitor::numKinds; ++k)
                    if (counts[(size_t) k] != expected[(size_t) k])
                        problems.add (juce::String (result.phase->name) + ": counted " + juce::String (counts[(size_t) k]) + " "
                                      + RealtimeMonitor::getKindName ((RealtimeMonitor::Kind) k) + ", expected "
                                      + juce::String (expected[(size_t) k]));

                if (plant && ! result.report.firstOffences[0].present)
                    problems.add ("no stack was taken for the first allocation");
            }
        }

        for (auto& p : problems)
            std::fprintf (stderr, "  %s\n", p.toRawUTF8());

        if (! problems.isEmpty())
            throw CommandFailure ("the real-time detector did not behave as expected");

        std::printf ("self-test: every planted violation was caught and the host's own calls were ignored\n");
        return 0;
    }
}

// The self-test returns before a bundle is looked up, so it needs no module. Otherwise the result
// is 0 when no problem was found and a CommandFailure when one was.
int runRealtime (const Arguments& arguments)
{
    if (arguments.hasFlag ("--self-test"))
        return runSelfTest();

    // Declared ahead of instance, so it is destroyed after it.
    const HostedModule module (CommandSupport::getBundle (arguments));
    const auto instance = module.createInstance();
    BlockRunner::prepare (*instance, sampleRate, maxBlockSize, BlockRunner::supportsChannels (*instance, 2) ? 2 : 1);
    const ParameterTable table (*instance, module.getProbe());

    Feeds feeds;
    feeds.midi = arguments.hasFlag ("--midi");
    feeds.sidechain = arguments.hasFlag ("--sidechain");

    // Has to come before ModuleTarget is built, because that constructor reads the processor's
    // input channel count.
    if (feeds.sidechain)
        BlockRunner::enableFurtherInputs (*instance);

    ModuleTarget target (*instance, table, feeds);
    const auto results = runPhases (target);

    std::printf ("realtime: %s at %g Hz, blocks up to %d%s%s\n", module.getDescription().name.toRawUTF8(), sampleRate, maxBlockSize,
                 feeds.midi ? ", with MIDI notes and controllers 120 and 123" : "",
                 feeds.sidechain ? ", with a sidechain of noise bursts" : "");

    juce::StringArray problems;

    for (auto& result : results)
    {
        printResult (result);

        if (const auto total = result.report.total(); total > 0)
            problems.add (juce::String (result.phase->name) + ": " + juce::String ((juce::int64) total) + " violation(s)");

        // Without a section, a zero for locks, sleeps and file calls proves nothing, so a missing
        // section is a failure in itself.
        if (result.report.sectionsOpened == 0)
            problems.add (juce::String (result.phase->name) + ": the effect never opened its real-time section "
                          "(velmoraRealtimeSection), so its locks, sleeps and file calls cannot be told apart");
    }

    if (target.failedCalls > 0)
        problems.add (juce::String (target.failedCalls) + " process calls did not return kResultOk");

    for (auto& p : problems)
        std::fprintf (stderr, "  %s\n", p.toRawUTF8());

    if (! problems.isEmpty())
        throw CommandFailure ("the module is not real-time safe: " + problems.joinIntoString ("; "));

    std::printf ("realtime: no allocation, lock, sleep or file call on the audio thread\n");
    return 0;
}
