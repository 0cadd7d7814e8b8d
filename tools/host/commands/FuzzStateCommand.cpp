/*
 * Tests how a module copes with damaged saved states. runFuzzState takes a real state from the
 * module, lets MutationMaker derive the wanted number of variants, writes each to its own file and
 * starts this same executable once per file, so that a crash or a hang ends one child and not the
 * whole run. runFuzzStateChild is that child: it loads one file, processes some noise and saves
 * again. runTrials polls the children and records the results in the Trial entries, which share
 * their index with the mutations. The folder of states is deleted only when no trial went wrong.
 */
#include "BlockRunner.h"
#include "Commands.h"
#include "CommandSupport.h"
#include "MidiFeed.h"
#include "Signals.h"
#include "StateBlob.h"
#include "Transport.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
    /** One damaged state and how it was made. */
    struct Mutation
    {
        // Printed beside the outcome of a trial that went wrong, so it should tell the reader
        // which damage was done.
        juce::String kind;
        juce::MemoryBlock data;
    };

    // Joins the blocks in the order given. Empty blocks add nothing, which lets callers pass the
    // trailer without asking whether the state had one.
    juce::MemoryBlock concat (std::initializer_list<const juce::MemoryBlock*> parts)
    {
        juce::MemoryBlock result;

        for (auto* p : parts)
            result.append (p->getData(), p->getSize());

        return result;
    }

    // The eight bytes of v in little-endian order on any host, which is how the size fields of the
    // trailer are written here.
    juce::MemoryBlock uint64Block (juce::uint64 v)
    {
        v = juce::ByteOrder::swapIfBigEndian (v);
        return { &v, sizeof (v) };
    }

    juce::MemoryBlock randomBytes (juce::Random& random, int size)
    {
        juce::MemoryBlock block ((size_t) size);

        for (int i = 0; i < size; ++i)
            block[i] = (char) random.nextInt (256);

        return block;
    }

    /** Builds the damaged copies of a real component state. */
    class MutationMaker
    {
    public:
        // Keeps a reference to componentState, which must therefore outlive this object. The same
        // state and seed give the same mutations in the same order, so a run can be repeated from
        // the seed it prints.
        MutationMaker (const juce::MemoryBlock& componentState, juce::int64 seed)
            : original (componentState), client (StateBlob::split (componentState)), random (seed)
        {
            // The trailer is everything after the plug-in state: the zero field, the private data,
            // the size field and the magic. It stays empty when the state has none.
            if (client.hasTrailer)
                trailer = juce::MemoryBlock (static_cast<const char*> (original.getData()) + client.pluginState.getSize(),
                                             original.getSize() - client.pluginState.getSize());
        }

        /** The targeted cases first, then random damage of every kind until count is reached. */
        std::vector<Mutation> make (int count)
        {
            // Adds at most 39 cases: 30 up to the private sizes and 9 that rebuild the trailer. A
            // state without a trailer or without readable XML gives fewer.
            addTargeted();

            // addRandom adds exactly one mutation per call, so the loop ends. With a count of 600
            // and 39 targeted cases it runs 561 times.
            for (int i = 0; (int) mutations.size() < count; ++i)
                addRandom (i);

            // Cuts the list when count is smaller than the number of targeted cases: a count of 10
            // keeps only the first 10 of them.
            mutations.resize ((size_t) juce::jmax (count, 0));
            // Moves the list out of the member, so an instance is meant for a single call.
            return std::move (mutations);
        }

    private:
        void add (const juce::String& kind, juce::MemoryBlock data)   { mutations.push_back ({ kind, std::move (data) }); }

        /** The plug-in state with its XML changed, re-encoded, with the original trailer. */
        void addEditedXml (const juce::String& kind, const std::function<void (juce::XmlElement&)>& edit)
        {
            // getXmlFromBinary returns null when the data lacks JUCE's XML header or does not
            // parse; the case is then left out and random damage fills its place.
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (client.pluginState.getData(), (int) client.pluginState.getSize()))
            {
                edit (*xml);
                juce::MemoryBlock edited;
                // Writes a fresh header with the right length, so the edit itself is the only
                // damage and the loader gets as far as reading the XML.
                juce::AudioProcessor::copyXmlToBinary (*xml, edited);
                add (kind, concat ({ &edited, &trailer }));
            }
        }

        // Replaces only the size field near the end and leaves the length and all other bytes as
        // they are. Needs a state with a trailer, since the offset of the field comes from there.
        void addWithPrivateSize (const juce::String& kind, juce::uint64 size)
        {
            auto copy = original;
            const auto field = uint64Block (size);
            copy.copyFrom (field.getData(), (int) client.privateDataSizeOffset, field.getSize());
            add (kind, copy);
        }

        void addTargeted()
        {
            // The undamaged state is a control: if this one fails, the fault does not come from
            // the damage.
            add ("original", original);
            add ("empty", {});
            // A single zero byte, too short for either the XML header or the trailer magic.
            add ("one byte", juce::MemoryBlock (1, true));

            addEditedXml ("foreign root tag", [] (juce::XmlElement& xml) { xml.setTagName ("ForeignState"); });
            addEditedXml ("schema 2", [] (juce::XmlElement& xml) { xml.setAttribute ("schema", 2); });
            addEditedXml ("schema not a number", [] (juce::XmlElement& xml) { xml.setAttribute ("schema", "two"); });
            addEditedXml ("no schema", [] (juce::XmlElement& xml) { xml.removeAttribute ("schema"); });
            addEditedXml ("parameter values not numbers", [] (juce::XmlElement& xml)
            {
                for (auto* child : xml.getChildIterator())
                    if (child->hasAttribute ("value"))
                        child->setAttribute ("value", "nan");
            });
            addEditedXml ("huge attribute values", [] (juce::XmlElement& xml)
            {
                // Setting an attribute that exists replaces its value in place, so the indices
                // stay valid during the loop. The schema is left alone to keep this case apart
                // from the schema cases above.
                for (int i = 0; i < xml.getNumAttributes(); ++i)
                    if (xml.getAttributeName (i) != "schema")
                        xml.setAttribute (xml.getAttributeName (i), "1e308");

                for (auto* child : xml.getChildIterator())
                    if (child->hasAttribute ("value"))
                        child->setAttribute ("value", "-1e38");
            });
            addEditedXml ("children removed", [] (juce::XmlElement& xml) { xml.deleteAllChildElements(); });

            // JUCE's binary XML header: magic, then a 32-bit length of the text.
            for (const juce::uint32 claim : { 0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu })
            {
                // The header takes 8 bytes; a shorter plug-in state would have the length written
                // over whatever follows it.
                if (client.pluginState.getSize() >= 8)
                {
                    auto copy = original;
                    const auto le = juce::ByteOrder::swapIfBigEndian (claim);
                    // Offset 4 skips the magic, which stays intact so that the loader goes on to
                    // read the length.
                    copy.copyFrom (&le, 4, sizeof (le));
                    add ("XML length claims " + juce::String (claim), copy);
                }
            }

            add ("plain XML text", concat ({ &client.pluginState }));

            // The cases below overwrite or rebuild the trailer, so they need one to start from.
            if (! client.hasTrailer)
                return;

            // The client's trailer: [state][0 (64 bits)][private data][size (64 bits)]["JUCEPrivateData"].
            const auto total = (juce::uint64) original.getSize();
            const auto privateSize = (juce::uint64) client.privateData.getSize();
            // The 16 bytes are the two 64-bit fields, the zero before the private data and the
            // size after it.
            const auto trailerOverhead = (juce::uint64) StateBlob::privateDataMagicSize + 16;

            // The largest valid claim makes the private data reach back to the first byte of the
            // state. With a 15-byte magic the overhead is 31, so a 600-byte state allows 569, and
            // 570 is the first claim that reaches too far. The last entry wraps to 2^64 - 600,
            // which gives 0 when the 600 is added to it, so it tests bounds checks that add before
            // they compare. "one less" wraps to 2^64-1 when there is no private data.
            const std::pair<const char*, juce::uint64> sizes[] {
                { "0", 0 }, { "one less", privateSize - 1 }, { "one more", privateSize + 1 }, { "8 more", privateSize + 8 },
                { "the largest valid", total - trailerOverhead }, { "one past the largest valid", total - trailerOverhead + 1 },
                { "the whole state", total }, { "2^31-1", 0x7fffffffull }, { "2^31", 0x80000000ull },
                { "2^32", 0x100000000ull }, { "2^63-1", 0x7fffffffffffffffull }, { "2^63", 0x8000000000000000ull },
                { "2^64-1", ~0ull }, { "minus the state", (juce::uint64) 0 - total },
            };

            for (auto& [name, size] : sizes)
                addWithPrivateSize (juce::String ("private size ") + name, size);

            const juce::MemoryBlock magic (StateBlob::privateDataMagic, StateBlob::privateDataMagicSize);
            // zero serves both as the field in front of the private data and as a size claim of
            // nothing; huge claims more than any block can hold.
            const auto zero = uint64Block (0), huge = uint64Block (~0ull), sizeField = uint64Block (privateSize);

            add ("magic only", magic);
            add ("size and magic only", concat ({ &zero, &magic }));
            add ("huge size and magic only", concat ({ &huge, &magic }));
            // A complete trailer with no private data, and no plug-in state in front of it.
            add ("empty trailer only", concat ({ &zero, &zero, &magic }));
            add ("trailer only", trailer);
            add ("trailer twice", concat ({ &client.pluginState, &trailer, &trailer }));
            add ("state without trailer", client.pluginState);

            // Inverts bytes 0, 3, 6 and so on. The length does not change, so the size field stays
            // true and the damage reaches the code that reads the private data.
            auto damagedPrivate = client.privateData;

            for (size_t i = 0; i < damagedPrivate.getSize(); i += 3)
                damagedPrivate[i] = (char) ~damagedPrivate[i];

            add ("private data damaged", concat ({ &client.pluginState, &zero, &damagedPrivate, &sizeField, &magic }));

            // Has the length of the real private data, so here too the trailer itself is well
            // formed. This draws from the same generator as addRandom, so adding or removing draws
            // here changes all the random cases after it.
            const auto junk = randomBytes (random, (int) privateSize);
            add ("private data random", concat ({ &client.pluginState, &zero, &junk, &sizeField, &magic }));
        }

        // Takes the seven kinds of damage in turn, so each gets an equal share to within one: 561
        // calls give 81 of the first kind and 80 of each other. Every branch must add exactly one
        // mutation, because make counts on it. nextInt needs a bound above zero, hence the
        // additions and jmax calls in the bounds.
        void addRandom (int index)
        {
            const auto size = (int) original.getSize();

            switch (index % 7)
            {
                case 0:
                    // Lengths run from 0 to twice the original plus one, so some blobs are longer
                    // than a real state.
                    add ("random bytes", randomBytes (random, random.nextInt (2 * size + 2)));
                    break;

                case 1:
                    // Keeps between 0 and size - 1 bytes, so the end of the state, where the
                    // trailer's magic lies, is always cut.
                    add ("truncated", juce::MemoryBlock (original.getData(), (size_t) random.nextInt (juce::jmax (1, size))));
                    break;

                case 2:
                {
                    auto copy = original;
                    // Makes 1 to 16 flips at independent positions. Hitting the same bit twice
                    // restores it, so fewer bits may differ in the end.
                    const auto flips = 1 + random.nextInt (16);

                    for (int f = 0; f < flips && size > 0; ++f)
                        copy[random.nextInt (size)] ^= (char) (1 << random.nextInt (8));

                    add ("bits flipped", copy);
                    break;
                }

                case 3:
                {
                    auto copy = original;
                    const auto bytes = randomBytes (random, 1 + random.nextInt (32));
                    // The position may equal size, which puts the 1 to 32 new bytes at the very
                    // end.
                    copy.insert (bytes.getData(), bytes.getSize(), (size_t) random.nextInt (size + 1));
                    add ("bytes inserted", copy);
                    break;
                }

                case 4:
                {
                    auto copy = original;
                    // Never takes more bytes than there are. With a size of 100 and a count of 32
                    // the start lies between 0 and 68, so the whole section fits.
                    const auto count = juce::jmin (size, 1 + random.nextInt (32));
                    copy.removeSection ((size_t) random.nextInt (juce::jmax (1, size - count + 1)), (size_t) count);
                    add ("bytes removed", copy);
                    break;
                }

                case 5:
                {
                    // Random bytes that end like a trailer, with a random size claim.
                    auto copy = randomBytes (random, random.nextInt (size + 1));
                    const auto claim = uint64Block ((juce::uint64) random.nextInt64());
                    copy.append (claim.getData(), claim.getSize());
                    copy.append (StateBlob::privateDataMagic, StateBlob::privateDataMagicSize);
                    add ("random with trailer magic", copy);
                    break;
                }

                default:
                {
                    auto copy = original;
                    // Adds 1 to size + 1 zero bytes: 100 bytes become 101 to 201. The magic is
                    // then no longer at the end of the block.
                    copy.setSize ((size_t) (size + 1 + random.nextInt (size + 1)), true);
                    add ("zeros appended", copy);
                    break;
                }
            }
        }

        // A reference and not a copy; it is read throughout make.
        const juce::MemoryBlock& original;
        // Must stay declared before random, to match the order of the constructor's initialisers,
        // and is filled before the constructor body uses it to cut out the trailer.
        StateBlob::ClientState client;
        juce::MemoryBlock trailer;
        juce::Random random;
        std::vector<Mutation> mutations;
    };

    /** One child process loading one blob. */
    struct Trial
    {
        // Position in the list of mutations, which is how the report finds the kind and the size.
        size_t index = 0;
        juce::File blobFile, logFile;
        // Stays -1 when the child could not be started.
        pid_t pid = -1;
        // Value of the millisecond counter at the start. It wraps at 32 bits, so compare it only
        // by unsigned subtraction.
        juce::uint32 started = 0;
        juce::String outcome;    // empty while running or when it passed
        // At most one of these is set, so the totals can be added without counting a trial twice.
        bool crashed = false, hung = false, failed = false;
    };

    // Starts the command with both its output streams going to the log file. Returns the process
    // id, or -1 if it could not be started. The caller must wait for the child, or it remains as a
    // zombie.
    pid_t spawnChild (const juce::StringArray& command, const juce::File& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Opens the log as descriptor 1 and then copies that to 2. The actions run in the order
        // they were added, so the duplicate has to come second.
        posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        std::vector<char*> argv;

        // The pointers lead into the strings of command, which stays alive until the call returns.
        // The cast is needed because argv takes non-const pointers.
        for (auto& word : command)
            argv.push_back (const_cast<char*> (word.toRawUTF8()));

        // The argument list must end with a null pointer.
        argv.push_back (nullptr);
        pid_t pid = -1;
        // Does not search PATH, so the first word must be a path to the executable. Errors come
        // back as the return value and not through errno.
        const auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        return result == 0 ? pid : -1;
    }

    // Trailing line breaks are trimmed first, or the last line could be blank. An empty or
    // unreadable log gives the placeholder text.
    juce::String lastLine (const juce::File& log)
    {
        auto lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
        return lines.isEmpty() ? juce::String ("(no output)") : lines[lines.size() - 1];
    }

    /** Runs every trial with at most `jobs` children at once; a child running longer than the
        timeout is killed and counts as a hang. */
    void runTrials (std::vector<Trial>& trials, const juce::StringArray& baseCommand, int jobs, int timeoutMs)
    {
        // A single thread does all the work: it fills the free slots, asks each child once whether
        // it has ended, sleeps briefly and starts again. jobs must be at least 1, or nothing would
        // ever start and the loop would not end.
        size_t next = 0;
        // Points into trials, so that vector must not grow or shrink while this runs.
        std::vector<Trial*> running;

        while (next < trials.size() || ! running.empty())
        {
            while (next < trials.size() && (int) running.size() < jobs)
            {
                auto& trial = trials[next++];
                auto command = baseCommand;
                command.add (trial.blobFile.getFullPathName());
                trial.pid = spawnChild (command, trial.logFile);
                trial.started = juce::Time::getMillisecondCounter();

                if (trial.pid < 0)
                {
                    // A child that did not start takes no slot, so the inner loop goes straight to
                    // the next trial.
                    trial.failed = true;
                    trial.outcome = "could not start the child process";
                    continue;
                }

                running.push_back (&trial);
            }

            for (auto it = running.begin(); it != running.end();)
            {
                auto& trial = **it;
                int status = 0;
                // WNOHANG makes this return at once, with 0 while the child is still running.
                // Asking for one process id at a time ties the status to the right trial.
                const auto done = ::waitpid (trial.pid, &status, WNOHANG);

                // The unsigned subtraction stays right across the counter's wrap: from 0xffffff00
                // to 0x100 it gives 512 ms. A child that has already ended is judged by its
                // status, even if that is noticed after the timeout.
                if (done == 0 && juce::Time::getMillisecondCounter() - trial.started > (juce::uint32) timeoutMs)
                {
                    ::kill (trial.pid, SIGKILL);
                    ::waitpid (trial.pid, &status, 0);
                    // The blocking wait just before collects the killed child, so no zombie is
                    // left and the slot is really free.
                    trial.hung = true;
                    trial.outcome = "hang: still running after " + juce::String (timeoutMs) + " ms";
                }
                else if (done == 0)
                {
                    ++it;
                    continue;
                }
                else if (WIFSIGNALED (status))
                {
                    trial.crashed = true;
                    trial.outcome = "crash: " + juce::String (strsignal (WTERMSIG (status)));
                }
                else if (WIFEXITED (status) && WEXITSTATUS (status) != 0)
                {
                    // The child did not crash but reported an error. The last line of its log
                    // serves as the reason.
                    trial.failed = true;
                    trial.outcome = "exit " + juce::String (WEXITSTATUS (status)) + ": " + lastLine (trial.logFile);
                }

                // Reached by every child that has ended, including those that passed and keep an
                // empty outcome. erase returns the next element, so the iterator is not advanced
                // again.
                it = running.erase (it);
            }

            // Keeps the polling from using a whole core that the children need. It also limits how
            // exactly the timeout is met.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }
}

int runFuzzState (const Arguments& arguments)
{
    const auto bundle = CommandSupport::getBundle (arguments);
    const auto iterations = arguments.getInt ("--iterations", 600);
    const auto seed = (juce::int64) arguments.getInt ("--seed", 1);
    // hardware_concurrency may return 0 when the number is unknown; the limit raises that to one
    // job.
    const auto jobs = juce::jlimit (1, 64, arguments.getInt ("--jobs", (int) std::thread::hardware_concurrency()));
    // The option is in seconds, the polling loop works in milliseconds: 5.0 becomes 5000.
    const auto timeoutMs = (int) (1000.0 * arguments.getDouble ("--timeout", 5.0));

    if (iterations < 1)
        throw UsageError ("--iterations must be at least 1");

    // A real state, with every parameter away from its default.
    juce::MemoryBlock componentState;
    {
        // The module and its instance live only in this block, so they are gone before the first
        // child starts.
        const HostedModule module (bundle);
        const auto instance = module.createInstance();
        BlockRunner::prepare (*instance, 48000.0, 512, BlockRunner::supportsChannels (*instance, 2) ? 2 : 1);
        const ParameterTable table (*instance, module.getProbe());
        CommandSupport::setNonDefaultValues (table);
        BlockRunner::settle (*instance);

        // With --midi the module also hears a second of MIDI while the transport plays, so that
        // whatever it keeps of it is in the state.
        if (arguments.hasFlag ("--midi"))
        {
            Transport transport (48000.0);
            instance->setPlayHead (&transport);
            // 48000 samples are one second at this rate. The buffer is processed in place, so it
            // needs room for whichever has more channels, the inputs or the outputs.
            auto audio = Signals::noise (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 48000, 0.5f, 7);
            BlockRunner::Plan plan;
            plan.addMidi = [&transport] (int index, int n, juce::MidiBuffer& midi)
            {
                // Moves the transport to the block before its MIDI is added.
                transport.beginBlock (n);
                MidiFeed::addTo (midi, index, n);
            };
            BlockRunner::process (*instance, audio, plan);
            // The transport is destroyed at the end of this scope while the instance lives on and
            // is still to be saved, so the pointer has to be cleared first.
            instance->setPlayHead (nullptr);
        }

        componentState = CommandSupport::getComponentState (CommandSupport::saveState (*instance));
    }

    auto mutations = MutationMaker (componentState, seed).make (iterations);

    // The process id and the search for an unused name keep runs at the same time out of each
    // other's files.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velmora-fuzz-state-" + juce::String (::getpid()), "");

    if (! folder.createDirectory())
        throw CommandFailure ("cannot create " + folder.getFullPathName());

    // Sized once here and not changed afterwards, because runTrials keeps pointers to the
    // elements.
    std::vector<Trial> trials (mutations.size());

    for (size_t i = 0; i < mutations.size(); ++i)
    {
        trials[i].index = i;
        trials[i].blobFile = folder.getChildFile ("state-" + juce::String ((int) i) + ".bin");
        trials[i].logFile = folder.getChildFile ("state-" + juce::String ((int) i) + ".log");

        // replaceWithData deletes the file for empty data; create() leaves an empty one.
        const auto& data = mutations[i].data;

        if (! (data.isEmpty() ? trials[i].blobFile.create().wasOk()
                              : trials[i].blobFile.replaceWithData (data.getData(), data.getSize())))
            throw CommandFailure ("cannot write " + trials[i].blobFile.getFullPathName());
    }

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto startTime = juce::Time::getMillisecondCounter();
    // runTrials appends the path of the state as the last word, so the child sees the bundle first
    // and the state second.
    runTrials (trials, { self, "fuzz-state-child", bundle.getFullPathName() }, jobs, timeoutMs);
    const auto elapsed = (juce::Time::getMillisecondCounter() - startTime) / 1000.0;

    int crashes = 0, hangs = 0, failures = 0;
    std::map<juce::String, int> kinds;

    for (auto& trial : trials)
    {
        const auto& kind = mutations[trial.index].kind;
        ++kinds[kind.upToFirstOccurrenceOf (" ", false, false)];
        crashes += trial.crashed ? 1 : 0;
        hangs += trial.hung ? 1 : 0;
        failures += trial.failed ? 1 : 0;

        // Trials that passed have an empty outcome and print nothing.
        if (trial.outcome.isNotEmpty())
            std::cerr << "  [" << (int) trial.index << "] " << kind << " (" << mutations[trial.index].data.getSize()
                      << " bytes, " << trial.blobFile.getFullPathName() << "): " << trial.outcome << std::endl;
    }

    std::cout << "fuzz-state: " << trials.size() << " states (seed " << seed << ", from a real state of "
              << componentState.getSize() << " bytes) in " << juce::String (elapsed, 1) << " s with " << jobs
              << " jobs: " << crashes << " crash(es), " << hangs << " hang(s), " << failures
              << " failure(s) (non-finite output, failed save or other error)" << std::endl;

    // Throwing here skips the deletion below, so the state files and logs remain for running a
    // single case again.
    if (crashes + hangs + failures > 0)
        throw CommandFailure (juce::String (crashes + hangs + failures) + " damaged state(s) broke the module; the states are kept in "
                              + folder.getFullPathName());

    folder.deleteRecursively();
    return 0;
}

int runFuzzStateChild (const Arguments& arguments)
{
    // getChildFile returns an absolute path unchanged, which is what the parent passes. A relative
    // path given by hand is taken from the working directory.
    const auto blobFile = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.getPositional (1, "state file"));
    juce::MemoryBlock blob;

    if (! blobFile.existsAsFile())
        throw CommandFailure ("cannot read " + blobFile.getFullPathName());

    // An empty file is a legitimate test case, so it skips the loading and leaves the blob empty.
    if (blobFile.getSize() > 0 && ! blobFile.loadFileAsData (blob))
        throw CommandFailure ("cannot read " + blobFile.getFullPathName());

    const HostedModule module (CommandSupport::getBundle (arguments));
    const auto instance = module.createInstance();
    // The same rate, block size and choice of channels as in runFuzzState, so the state goes back
    // into the setup it was made in.
    BlockRunner::prepare (*instance, 48000.0, 512, BlockRunner::supportsChannels (*instance, 2) ? 2 : 1);

    // The file holds a component state, so it is wrapped before it goes to setStateInformation.
    const auto wrapped = StateBlob::wrap (blob);
    instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());

    // 4096 samples, eight blocks of 512, so that damage which shows only while processing has a
    // chance to appear.
    auto audio = Signals::noise (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 8 * 512, 0.5f);
    BlockRunner::process (*instance, audio, { 512, {}, {}, {}, {} });

    if (const auto bad = Signals::countNonFinite (audio); bad > 0)
        throw CommandFailure ("non-finite output: " + juce::String (bad) + " samples");

    // Saving after the load and the processing also tests the writing side on whatever values the
    // damaged state left behind.
    const auto saved = CommandSupport::getComponentState (CommandSupport::saveState (*instance));

    if (saved.isEmpty())
        throw CommandFailure ("saving the state again gave no data");

    return 0;
}
