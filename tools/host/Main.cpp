// velmora-host: a headless VST3 host for testing the suite's modules from the command line.

#include "Commands.h"
#include "Expectations.h"
#include "RealtimeMonitor.h"
#include "Transport.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
    // Lets an option list in the command table be written as a fixed list plus the shared
    // transport options, inside the braces. The left list is taken by value, so the caller's copy
    // and the right list stay as they were. Order is kept and duplicates are not removed.
    juce::StringArray operator+ (juce::StringArray options, const juce::StringArray& more)
    {
        options.addArray (more);
        return options;
    }
}

// The one table that parsing, help and dispatch all read. In each row the first list holds the
// flags, which stand alone, and the second the options that take a value. main rejects a word
// found in neither list, so a new option must be added here as well as to the usage text and the
// run function.
const std::vector<Command>& getCommands()
{
    // Built on the first call and never changed after that, so references to the table and
    // pointers to its rows hold until the program ends. Building it inside the function also means
    // getTransportOptions() runs when the table is first needed, not during static initialisation.
    static const std::vector<Command> commands {
        { "info", "info <bundle> [--expect key=value ...] [--expect-file FILE ...]",
          "Shows the factory's classes and, through JUCE's hosting, buses, parameters, latency, tail and\n"
          "programs. Each --expect compares one value (keys below) and fails the command when it differs;\n"
          "--expect-file reads key=value lines (editor sizes in it are left to the editor command).",
          {}, { "--expect", "--expect-file" }, runInfo },

        { "process", "process <bundle> (--in file.wav | --signal SIGNAL) --out file.wav [--rate R] [--block N]\n"
                     "        [--channels 1|2] [--set id=value ...] [--bypass] [--automate id=from:to ...]\n"
                     "        [--tempo BPM] [--timesig N/D] [--position SAMPLES] [--playing 0|1]\n"
                     "        [--jump-at BLOCK:SAMPLES ...] [--tempo-at BLOCK:BPM ...] [--playing-at BLOCK:0|1 ...]\n"
                     "        [--expect-peak-at [CHANNEL:]SAMPLE ...] [--peak-tolerance SAMPLES] [--expect-peak-below DBFS]\n"
                     "        [--check-from SAMPLE] [--midi] [--sidechain]",
          "Runs audio through the module and writes a 32-bit float WAV. SIGNAL is sine:FREQ:DBFS[:SECONDS],\n"
          "impulse[:SECONDS] or noise:DBFS[:SECONDS]. Values are plain values; an id is a JUCE parameter id,\n"
          "a VST3 parameter id or a parameter name. --automate ramps a parameter over the whole run. Defaults:\n"
          "48000 Hz (or the file's rate), blocks of 512, the file's channels or 2.\n"
          "Any transport option gives the module a play head (120 BPM, 4/4, playing from sample 0 unless\n"
          "set), which its VST3 ProcessContext carries; the --*-at options change it before the block with\n"
          "that index (from 0). Without them the module sees no transport. --expect-peak-at checks the\n"
          "sample index of a channel's largest magnitude (channel 0 unless given); --expect-peak-below the\n"
          "output's peak level; both look at the output from --check-from on (default 0).\n"
          "--midi sends every block a note on and off (on a channel that moves on each block, every fifth\n"
          "note on with velocity 0) and every eighth block controller 120 or 123; --sidechain enables the\n"
          "module's further inputs as stereo and feeds them the input.",
          { "--bypass", "--midi", "--sidechain" }, juce::StringArray { "--in", "--signal", "--out", "--rate", "--block", "--channels", "--set", "--automate",
                            "--expect-peak-at", "--peak-tolerance", "--expect-peak-below", "--check-from" } + getTransportOptions(), runProcess },

        { "state", "state <bundle> [--resets id,...]",
          "Sets every non-bypass parameter to a non-default value, saves the state, loads it into a fresh\n"
          "instance and compares parameters, saved states and the audio both instances produce. --resets\n"
          "names parameters a state load sets back to their defaults by design; they stay at their defaults.",
          {}, { "--resets" }, runState },

        { "stress", "stress <bundle> [--seconds S] [--midi] [--sidechain]",
          "Processes with block sizes 1, 7, 33, 511, 4096 and random ones at 44.1, 48 and 96 kHz, mono and\n"
          "stereo where accepted, feeding NaN, infinities, denormals and huge values and setting parameters to\n"
          "their extremes and to NaN. Fails on any non-finite output sample. --midi sends the MIDI of process\n"
          "with a playing transport that jumps back and stops a while; --sidechain enables the further inputs\n"
          "and feeds them the same audio.",
          { "--midi", "--sidechain" }, { "--seconds" }, runStress },

        { "realtime", "realtime <bundle> [--midi] [--sidechain] | realtime --self-test",
          "Counts allocations inside the module's IAudioProcessor::process and locks, sleeps and file calls\n"
          "inside the effect's own real-time section, on the audio thread: in steady processing, under\n"
          "automation of every parameter and the host bypass, and with changing block sizes. Fails on any.\n"
          "--self-test checks that the detector catches planted violations and ignores the host's own calls.\n"
          "--midi sends the MIDI of process (controllers through the MIDI CC parameters); --sidechain enables\n"
          "the further inputs and feeds them bursts of noise.",
          { "--self-test", "--midi", "--sidechain" }, {}, runRealtime },

        { "fuzz-state", "fuzz-state <bundle> [--iterations N] [--seed S] [--jobs J] [--timeout SECONDS] [--midi]",
          "Loads damaged copies of a real saved state (random, truncated, bit-flipped, bytes inserted or removed,\n"
          "foreign root tag, unknown schema, empty, huge size claims, broken private-data trailers), each in a\n"
          "child process that then processes noise and saves again. Fails on any crash, hang, non-finite\n"
          "output or failed save. --midi plays the module a second of the MIDI of process before the real\n"
          "state is saved.",
          { "--midi" }, { "--iterations", "--seed", "--jobs", "--timeout" }, runFuzzState },

        { "editor", "editor <bundle> [--seconds S] [--snapshot out.png [--size WxH]] [--snapshot-dir DIR]\n"
                    "        [--expect-min WxH] [--expect-default WxH] [--expect-max WxH] [--expect-file FILE ...]\n"
                    "        [--sidechain] [transport options of process]",
          "Opens the module's editor in a window on the X display while audio runs on another thread, then\n"
          "asks for sizes far below and above its limits and for the default again. Checks that the host's\n"
          "window, the plug-in's own X window and the editor size in the saved state (editorWidth/editorHeight,\n"
          "or width/height) agree with each expected size, then closes the view. --snapshot writes a PNG of\n"
          "the editor at --size (default: the size it opened at); --snapshot-dir writes <Name>-<W>x<H>.png at\n"
          "the default and minimum sizes.\n"
          "A blank snapshot fails. The transport options give the audio a play head as in process.\n"
          "--expect-file takes the expected sizes from editorMin, editorDefault and editorMax lines.\n"
          "--sidechain enables the module's further inputs as stereo; the audio feeds them noise as well.\n"
          "Needs an X server (xvfb-run -a -s \"-screen 0 2560x1600x24\").",
          { "--sidechain" }, juce::StringArray { "--seconds", "--snapshot", "--size", "--snapshot-dir", "--expect-min", "--expect-default", "--expect-max", "--expect-file" }
            + getTransportOptions(), runEditor },

        { "bench", "bench <plugin> [--seconds S] [--runs N] [--rate R] [--block N] [--set id=value ...] [--label L]",
          "Measures a plug-in's real-time factor: seconds of stereo noise processed per second of CPU on the\n"
          "processing thread, after a second of warm-up; prints the median of the runs (defaults: 10 s,\n"
          "3 runs, 48000 Hz, blocks of 512). Fails if the output is all silence. The\n"
          "plug-in is one of the suite's VST3 bundles, a LADSPA library (--label picks one of its plug-ins;\n"
          "a mono one runs as two instances; --set names a control port) or a CLAP bundle (at its defaults).",
          {}, { "--seconds", "--runs", "--rate", "--block", "--set", "--label" }, runBench },

        { "check", "check <bundle> [--expect key=value ...]",
          "Runs info, state, stress and realtime in turn, for a quick look.",
          {}, { "--expect" }, runCheck },

        { "fuzz-state-child", "fuzz-state-child <bundle> <state-file>",
          "Loads one component state, processes noise and saves again (used by fuzz-state).",
          {}, {}, runFuzzStateChild, true },
    };

    return commands;
}

namespace
{
    // Writes to standard output, taking the commands from the table and the keys from
    // getExpectationKeys(), so a new row or key shows up without a change here. Rows marked
    // hidden, such as fuzz-state-child, are left out but can still be run.
    void printHelp()
    {
        std::cout << "velmora-host: a headless VST3 host for testing the suite's modules.\n\n"
                     "Usage: velmora-host <command> <arguments>\n\n";

        // Each line break in a summary is followed by six more spaces, so its later lines sit
        // under the first. Usage texts are printed as they are and must carry the eight spaces of
        // their continuation lines themselves.
        for (auto& command : getCommands())
            if (! command.hidden)
                std::cout << "  " << command.usage << "\n"
                          << "      " << juce::String (command.summary).replace ("\n", "\n      ")
                          << "\n\n";

        std::cout << "Keys for --expect:\n";

        // Keys are padded to 15 columns so that the meanings line up: a key of 9 characters gets 6
        // spaces. A key of 15 or more gets none, so the column has to grow with the longest key.
        for (auto& key : getExpectationKeys())
            std::cout << "  " << juce::String (key.key).paddedRight (' ', 15) << key.meaning << "\n";

        // These codes have to match what main returns: 1 from the general handler, 2 for usage
        // errors, an unknown command or no command at all.
        std::cout << "\nEvery command exits 0 on success; on failure it prints the reason on stderr and exits 1\n"
                     "(2 for a command line it does not understand).\n";
    }

    // Compares the whole name, case included, and finds hidden rows too, which is how
    // fuzz-state-child can be started by name. The result points into the static table, so nobody
    // has to free it.
    const Command* findCommand (const juce::String& name)
    {
        // The loop variable must stay a reference: with a copy, the returned address would point
        // to an object that is gone once the loop ends.
        for (auto& command : getCommands())
            if (name == command.name)
                return &command;

        return nullptr;
    }
}

// Goes from words to command, to checked arguments, to the run function; each stage can end the
// program with its own exit code before the next one starts.
int main (int argc, char** argv)
{
    // Comes before the arguments are read, JUCE is started or a command runs, so its setup is done
    // whichever command follows.
    RealtimeMonitor::prepare();

    std::vector<juce::String> words;

    // Starts at 1 to skip the program's own name. Decoding as UTF-8 keeps file and parameter names
    // with non-ASCII characters intact.
    for (int i = 1; i < argc; ++i)
        words.push_back (juce::String::fromUTF8 (argv[i]));

    // The empty test must come first, since words[0] does not exist without arguments. Help is
    // recognised only as the first word; after a command name, "--help" is treated like any other
    // argument of that command.
    if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help")
    {
        printHelp();
        // Help that was asked for is a success; a call without a command prints the same text but
        // counts as a command line that was not understood.
        return words.empty() ? 2 : 0;
    }

    const auto* command = findCommand (words[0]);

    // Handled ahead of the try block because both handlers there use command->name, which needs a
    // command that was found.
    if (command == nullptr)
    {
        std::cerr << "velmora-host: unknown command \"" << words[0] << "\" (see velmora-host --help)" << std::endl;
        return 2;
    }

    try
    {
        // The command's name is dropped, leaving only its arguments; words holds at least one
        // entry here, so begin() + 1 is valid. The flags go along because the words alone do not
        // show whether "--midi" stands alone or takes the next word as its value.
        const Arguments arguments ({ words.begin() + 1, words.end() }, command->flags);
        juce::StringArray known (command->flags);
        known.addArray (command->options);
        // Checked before JUCE starts and the command runs, so a misspelt option stops the call
        // before a module is loaded or a file written.
        arguments.rejectUnknown (known);

        // Must outlive the command, which uses JUCE's message thread and hosting. It shuts JUCE
        // down when the block is left, after the run function's own objects are gone, and also
        // when an exception passes through.
        const juce::ScopedJuceInitialiser_GUI juce;
        // The command's return value becomes the exit code of the process.
        return command->run (arguments);
    }
    catch (const UsageError& e)
    {
        // This handler stands before the one for std::exception so that a usage error gets code 2
        // and the pointer to the help, not the general treatment with code 1.
        std::cerr << "velmora-host " << command->name << ": " << e.what() << " (see velmora-host --help)" << std::endl;
        return 2;
    }
    catch (const std::exception& e)
    {
        // Failures while running, such as a module that cannot be loaded, end here. The command
        // line was understood, so the message does not point to the help.
        std::cerr << "velmora-host " << command->name << ": " << e.what() << std::endl;
        return 1;
    }
}
