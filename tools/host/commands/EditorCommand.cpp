/*
 * Opens a plug-in's editor on an X display while audio runs on a second thread, and checks the
 * sizes shown by the host's editor, the plug-in's own window and the saved state. runEditor lets
 * the opened editor settle, then asks for a tiny, a huge and the default size and compares each
 * outcome with the size expected, if one was given. Failed checks are counted and reported
 * together at the end, while set-up problems throw at once. The editor closes before the audio
 * stops, so closing happens with processing still under way.
 */
#include "AudioThread.h"
#include "BlockRunner.h"
#include "Commands.h"
#include "CommandSupport.h"
#include "Signals.h"
#include "StateBlob.h"
#include "Transport.h"
#include "X11Probe.h"

#include <atomic>
#include <iostream>
#include <set>
#include <thread>

namespace
{
    using Size = juce::Point<int>;

    juce::String toText (Size size)
    {
        return juce::String (size.x) + "x" + juce::String (size.y);
    }

    // Turns "800x600" into { 800, 600 }. A sign, a space or a second x fails the digits-only test,
    // and an upper-case X fails containsChar, which is case-sensitive. Empty sides need their own
    // test because containsOnly is true for an empty string.
    Size parseSize (const juce::String& text, const juce::String& what)
    {
        const auto width = text.upToFirstOccurrenceOf ("x", false, true);
        const auto height = text.fromFirstOccurrenceOf ("x", false, true);

        if (! text.containsChar ('x') || ! width.containsOnly ("0123456789") || ! height.containsOnly ("0123456789")
            || width.isEmpty() || height.isEmpty())
            throw UsageError (what + " needs WIDTHxHEIGHT, got \"" + text + "\"");

        return { width.getIntValue(), height.getIntValue() };
    }

    /** Processes noise through the instance on its own thread at the pace of real time, as a
        host's audio callback does while an editor is open. */
    class BackgroundAudio
    {
    public:
        BackgroundAudio (juce::AudioPluginInstance& instanceToRun, std::unique_ptr<Transport> transportToUse)
            : instance (instanceToRun), transport (std::move (transportToUse))
        {
            // The play head is set before the thread starts, so the first block already finds it.
            instance.setPlayHead (transport.get());
            thread = std::thread ([this] { run(); });
        }

        ~BackgroundAudio()
        {
            stop();
        }

        // Can be called again, as the destructor does after an explicit stop: the thread is then
        // no longer joinable. The play head is cleared after the join, because the audio thread
        // may use it until then, and before the transport is destroyed with this object.
        void stop()
        {
            keepRunning.store (false);

            if (thread.joinable())
                thread.join();

            instance.setPlayHead (nullptr);
        }

        // Atomic, so the message thread can read the count while blocks are still being processed.
        int getNumBlocks() const noexcept   { return numBlocks.load(); }

    private:
        void run()
        {
            const auto blockSize = juce::jmax (1, instance.getBlockSize());
            // processBlock works in place, so the buffer needs the larger of the two counts: four
            // inputs and two outputs take four channels.
            const auto numChannels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
            // Holds 64 blocks of noise, which then repeat. With blocks of 512 that is 32768
            // samples, about 0.68 s at 48 kHz.
            const auto noise = Signals::noise (numChannels, blockSize * 64, juce::Decibels::decibelsToGain (-20.0f));
            const auto blockDuration = std::chrono::duration<double> (blockSize / instance.getSampleRate());
            juce::AudioBuffer<float> block (numChannels, blockSize);
            juce::MidiBuffer midi;
            auto deadline = std::chrono::steady_clock::now();

            for (int index = 0; keepRunning.load(); ++index)
            {
                // The input is copied afresh for each block, since processBlock has overwritten
                // the buffer with output.
                for (int c = 0; c < numChannels; ++c)
                    block.copyFrom (c, 0, noise, c, (index % 64) * blockSize, blockSize);

                if (transport != nullptr)
                    transport->beginBlock (blockSize);

                midi.clear();
                instance.processBlock (block, midi);
                numBlocks.fetch_add (1);

                // The deadline moves on from the previous deadline and not from the current time,
                // so small delays don't add up. At 512 samples and 48 kHz it moves by about 10.67
                // ms; after a late block sleep_until returns at once and the loop catches up.
                deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
                std::this_thread::sleep_until (deadline);
            }
        }

        juce::AudioPluginInstance& instance;
        std::unique_ptr<Transport> transport;
        std::atomic<bool> keepRunning { true };
        std::atomic<int> numBlocks { 0 };
        std::thread thread;
    };

    /** The editor size the module keeps in its state: the "editorWidth" and "editorHeight"
        attributes of the XML its processor stores (the compressors name them "width" and "height"),
        or the "width" and "height" properties of a JSON state. */
    std::optional<Size> readStoredSize (juce::AudioPluginInstance& instance)
    {
        // Saves the whole state on each call, so the result is what the plug-in would store at
        // this moment and not a remembered size.
        const auto component = CommandSupport::getComponentState (CommandSupport::saveState (instance));
        const auto plugin = StateBlob::split (component).pluginState;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (plugin.getData(), (int) plugin.getSize());

        // A null result means the data is not in JUCE's binary XML form, so it is tried as JSON
        // text. If that fails to parse, hasProperty is false and the function returns no size.
        if (xml == nullptr)
        {
            const auto json = juce::JSON::parse (plugin.toString());

            if (json.hasProperty ("width") && json.hasProperty ("height"))
                return Size { (int) json["width"], (int) json["height"] };

            return std::nullopt;
        }

        // The editor-specific pair comes first and wins when both pairs exist. Both attributes of
        // a pair must be present, so a lone width is not combined with a height from the other
        // pair.
        for (const auto& [width, height] : { std::pair { "editorWidth", "editorHeight" }, std::pair { "width", "height" } })
            if (xml->hasAttribute (width) && xml->hasAttribute (height))
                return Size { xml->getIntAttribute (width), xml->getIntAttribute (height) };

        return std::nullopt;
    }

    /** Lets the message thread run (the editor's timers, the plug-in's X events) for a while. */
    void dispatchFor (double seconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        dispatchMessagesUntil ([end] { return juce::Time::getMillisecondCounterHiRes() >= end; });
    }

    /** A picture of the screen, and whether anything was drawn in it. */
    struct Snapshot
    {
        juce::Image image;
        double nonBlack = 0.0;   // share of pixels that are not black
        size_t numColours = 0;   // counted up to 1000

        // Both conditions are needed because each misses a case: a window filled with one bright
        // colour is 100% not black but has too few colours, while a few coloured pixels on black
        // stay under the 5% share.
        bool isBlank() const noexcept   { return nonBlack < 0.05 || numColours < 8; }
    };

    // Copies the screen area into an image and gathers the two measures for isBlank in the same
    // pass. It throws if the screen cannot be read, so a blank result means that pixels were read.
    Snapshot takeSnapshot (const X11Probe::Area& area)
    {
        const auto pixels = X11Probe::grab (area);

        if (! pixels)
            throw CommandFailure ("cannot read the screen at " + juce::String (area.x) + "," + juce::String (area.y));

        // The image is created without clearing, since the loops below write each of its pixels.
        Snapshot result { juce::Image (juce::Image::RGB, pixels->width, pixels->height, false) };
        juce::Image::BitmapData bitmap (result.image, juce::Image::BitmapData::writeOnly);
        size_t nonBlack = 0;
        std::set<uint32_t> colours;

        for (int y = 0; y < pixels->height; ++y)
        {
            for (int x = 0; x < pixels->width; ++x)
            {
                const auto argb = pixels->argb[(size_t) (y * pixels->width + x)];
                // The mask drops the alpha byte, so opaque black, 0xff000000, still counts as
                // black.
                nonBlack += (argb & 0xffffffu) != 0 ? 1 : 0;

                // The cap keeps the set small for pictures with many shades. A count of 1000
                // therefore means at least 1000, which is why the report prints it as "1000+".
                if (colours.size() < 1000)
                    colours.insert (argb);

                bitmap.setPixelColour (x, y, juce::Colour (argb));
            }
        }

        result.nonBlack = (double) nonBlack / (double) pixels->argb.size();
        result.numColours = colours.size();
        return result;
    }

    void writePng (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // FileOutputStream appends to a file that exists, so an older picture has to go first or
        // the new data would land behind it.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat png;

        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            throw CommandFailure ("cannot write " + file.getFullPathName());
    }

    /** One look at the open editor: the host's view of its size, the plug-in's own window and
        the size stored in the module's state. */
    struct Observation
    {
        Size hostSize;
        // Empty when the editor has no native window or no embedded client window was found in it.
        std::optional<X11Probe::Area> clientArea;
        std::optional<Size> storedSize;

        juce::String describe() const
        {
            return "host window " + toText (hostSize)
                 + ", plug-in window " + (clientArea ? toText ({ clientArea->width, clientArea->height }) : juce::String ("none"))
                 + ", stored " + (storedSize ? toText (*storedSize) : juce::String ("none"));
        }

        /** True when the host, the plug-in's window and the state all show the same size. */
        bool isConsistent() const
        {
            // A missing window or stored size makes this false, so a module that stores no size
            // never counts as consistent.
            return clientArea && storedSize && Size (clientArea->width, clientArea->height) == hostSize && *storedSize == hostSize;
        }

        bool operator== (const Observation& other) const
        {
            // Compares the window's size but not its position. The size (-1, -1) stands for no
            // window, so two looks that both lack one are equal in this respect.
            const auto clientSize = [] (const Observation& o) { return o.clientArea ? Size (o.clientArea->width, o.clientArea->height) : Size (-1, -1); };
            return hostSize == other.hostSize && clientSize (*this) == clientSize (other) && storedSize == other.storedSize;
        }

        /** Prints each place where the size differs from the expected one; returns how many. */
        int compare (Size expected, const juce::String& what) const
        {
            // Host, window and state are judged separately, so one call adds between 0 and 3
            // failures. A missing window or stored size counts the same as a wrong one.
            juce::StringArray problems;

            if (hostSize != expected)
                problems.add ("the host's editor is " + toText (hostSize));

            if (! clientArea)
                problems.add ("the plug-in has no window inside the host's");
            else if (Size (clientArea->width, clientArea->height) != expected)
                problems.add ("the plug-in's window is " + toText ({ clientArea->width, clientArea->height }));

            if (! storedSize)
                problems.add ("the state has no editor size (editorWidth/editorHeight or width/height)");
            else if (*storedSize != expected)
                problems.add ("the state stores " + toText (*storedSize));

            for (auto& problem : problems)
                std::cerr << what << ": expected " << toText (expected) << ", but " << problem << std::endl;

            return problems.size();
        }
    };

    /** The open editor of one instance, on the desktop at the screen's top left. */
    class OpenEditor
    {
    public:
        // Throws if the module has no editor or creates no view. The instance is held by reference
        // and must outlive this object.
        explicit OpenEditor (juce::AudioPluginInstance& instanceToEdit) : instance (instanceToEdit)
        {
            if (! instance.hasEditor())
                throw CommandFailure ("the module says it has no editor");

            // The caller owns the editor this returns; close() deletes it.
            editor = instance.createEditorIfNeeded();

            if (editor == nullptr)
                throw CommandFailure ("the module's controller creates no view");

            // Xlib keeps one error handler per process and the last one set wins. It is installed
            // again after the window is shown, in case something replaced it in between.
            X11Probe::installQuietErrorHandler();
            // Hidden while it is placed and put on the desktop, so the window first appears at the
            // top left.
            editor->setVisible (false);
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
            X11Probe::installQuietErrorHandler();
        }

        ~OpenEditor()
        {
            close();
        }

        /** Asks for a size as a host's window would; the view's constraints decide. */
        void requestSize (Size size)
        {
            editor->setSize (size.x, size.y);
        }

        // Takes the three sizes one after another without running the message loop, so a look
        // taken during a resize can show sizes that differ. waitUntilSettled exists for that case.
        Observation observe() const
        {
            Observation result;
            result.hostSize = { editor->getWidth(), editor->getHeight() };

            if (auto* peer = editor->getPeer())
                result.clientArea = X11Probe::findEmbeddedClientArea ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());

            result.storedSize = readStoredSize (instance);
            return result;
        }

        /** Lets the editor run until what it shows is consistent and unchanged between two looks,
            at most the given time (a loaded machine may take a while to resize windows). */
        Observation waitUntilSettled (double timeoutSeconds = 10.0) const
        {
            // Returning early takes two equal looks 0.1 s apart, the later of them consistent. If
            // the window follows a resize only after the first look, the second look differs from
            // it and a third is needed. At the deadline the last look is returned as it is,
            // without an error, and compare() then reports what is wrong. A module that stores no
            // size takes the full time on each call.
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
            auto previous = observe();

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
                dispatchFor (0.1);
                auto current = observe();

                if (current.isConsistent() && current == previous)
                    return current;

                previous = std::move (current);
            }

            return previous;
        }

        /** The area of the screen the plug-in draws in. */
        X11Probe::Area getScreenArea() const
        {
            // Prefers the plug-in's own window and falls back to the editor's screen bounds when
            // none is found, so a snapshot can still be taken.
            if (auto* peer = editor->getPeer())
                if (const auto client = X11Probe::findEmbeddedClientArea ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()))
                    return *client;

            const auto bounds = editor->getScreenBounds();
            return { bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() };
        }

        /** Detaches and releases the view (IPlugView::removed, then its last reference). */
        void close()
        {
            // The null test lets the destructor run this again after an explicit close().
            if (editor != nullptr)
            {
                // JUCE's XEmbedComponent answers a ConfigureNotify of the plug-in's window with a
                // message holding a raw pointer to itself: run every such message before the
                // component goes, or it would run on a deleted one.
                dispatchFor (0.2);
                dispatchPendingMessages();
                delete editor;
                editor = nullptr;
            }
        }

    private:
        juce::AudioPluginInstance& instance;
        // Owned by this object although it is a raw pointer; null once closed.
        juce::AudioProcessorEditor* editor = nullptr;
    };

    /** One step of the run: the size asked for and what it should come out as. */
    struct Step
    {
        const char* name;
        Size request;
        // Empty when no expectation was given; the step then runs and prints its sizes but cannot
        // fail on them.
        std::optional<Size> expected;
        // Has an effect only together with --snapshot-dir.
        bool snapshot;
    };
}

int runEditor (const Arguments& arguments)
{
    // Tested before any module is loaded, since the editor cannot be shown without a display.
    if (! X11Probe::isDisplayAvailable())
        throw CommandFailure ("no X display: run under an X server, e.g. xvfb-run -a -s \"-screen 0 2560x1600x24\"");

    const auto seconds = arguments.getDouble ("--seconds", 1.0);

    if (! (seconds >= 0.0 && seconds <= 60.0))
        throw UsageError ("--seconds must be between 0 and 60");

    const auto fileExpectations = CommandSupport::readExpectationFiles (arguments);

    // An option on the command line wins over the expectation files, and within those the first
    // line with the key wins: "editorMin=400x300" gives { 400, 300 }. Without a fileKey, as for
    // --size, the files are not consulted.
    const auto optionalSize = [&] (const char* option, const char* fileKey = nullptr) -> std::optional<Size>
    {
        if (arguments.hasOption (option))
            return parseSize (arguments.getOption (option), option);

        for (const auto& line : fileExpectations)
            if (fileKey != nullptr && line.upToFirstOccurrenceOf ("=", false, false) == fileKey)
                return parseSize (line.fromFirstOccurrenceOf ("=", false, false), fileKey);

        return std::nullopt;
    };

    const auto expectMin = optionalSize ("--expect-min", "editorMin");
    const auto expectDefault = optionalSize ("--expect-default", "editorDefault");
    const auto expectMax = optionalSize ("--expect-max", "editorMax");
    const auto snapshotSize = optionalSize ("--size");
    // A default File means that the option was not given; the tests against juce::File() below
    // rely on it.
    const auto snapshotFile = arguments.hasOption ("--snapshot")
                                ? juce::File::getCurrentWorkingDirectory().getChildFile (arguments.getOption ("--snapshot")) : juce::File();
    const auto snapshotDir = arguments.hasOption ("--snapshot-dir")
                                ? juce::File::getCurrentWorkingDirectory().getChildFile (arguments.getOption ("--snapshot-dir")) : juce::File();

    const HostedModule module (CommandSupport::getBundle (arguments));
    const auto instance = module.createInstance();
    BlockRunner::prepare (*instance, 48000.0, 512, 2);

    // Must come before the audio starts, because BackgroundAudio reads the channel counts once, at
    // the start of its thread, and sizes its buffers by them.
    if (arguments.hasFlag ("--sidechain"))
        BlockRunner::enableFurtherInputs (*instance);

    // Declared after the instance and before the editor. If a later step throws, the editor is
    // destroyed first, then the audio thread is joined, and the instance goes last.
    BackgroundAudio audio (*instance, createTransport (arguments, 48000.0));
    OpenEditor editor (*instance);
    dispatchFor (seconds);

    int failures = 0;
    const auto opened = editor.waitUntilSettled();
    // The size the editor really opened with, not the expected one. It is asked for again in the
    // last step and serves as the snapshot size when --size is absent.
    const auto defaultSize = opened.hostSize;
    std::cout << "opened: " << opened.describe() << ", " << instance->getTotalNumInputChannels() << " input channels" << std::endl;

    if (expectDefault)
        failures += opened.compare (*expectDefault, "default size");

    const auto snapshot = [&] (const juce::File& file)
    {
        // The plug-in paints on its own timer: give it a moment, and more on a busy machine.
        const auto end = juce::Time::getMillisecondCounterHiRes() + 10000.0;
        // Read once for all attempts, as callers let the editor settle before they take a picture.
        const auto area = editor.getScreenArea();
        dispatchFor (0.3);
        auto shot = takeSnapshot (area);

        // Tries again every 0.2 s while the picture is blank, until about 10 s after the start; a
        // picture that is good the first time costs just the 0.3 s above.
        while (shot.isBlank() && juce::Time::getMillisecondCounterHiRes() < end)
        {
            dispatchFor (0.2);
            shot = takeSnapshot (area);
        }

        // Written before the blank test below, so the picture is there to look at even when the
        // check fails.
        writePng (shot.image, file);
        std::cout << "snapshot " << toText ({ area.width, area.height }) << " -> " << file.getFullPathName()
                  << " (" << juce::String (shot.nonBlack * 100.0, 1) << "% not black, "
                  << (shot.numColours >= 1000 ? juce::String ("1000+") : juce::String ((int) shot.numColours)) << " colours)" << std::endl;

        if (shot.isBlank())
        {
            std::cerr << "the snapshot " << file.getFileName() << " is blank: the plug-in drew nothing" << std::endl;
            ++failures;
        }
    };

    const auto snapshotName = [&] (Size size)
    {
        // A module named "Gain" at 800x600 gives "Gain-800x600.png" in the snapshot folder.
        return snapshotDir.getChildFile (module.getDescription().name + "-" + toText (size) + ".png");
    };

    if (snapshotDir != juce::File())
        snapshot (snapshotName (defaultSize));

    // Far below and far above any limit: the view's constraints must bring them to its minimum and maximum.
    const Step steps[] {
        { "minimum size", { 1, 1 }, expectMin, true },
        { "maximum size", { 8000, 8000 }, expectMax, false },
        { "default size again", defaultSize, expectDefault, false },
    };

    // The order matters: the default size is asked for last, so it is reached from the maximum and
    // the editor is left at it.
    for (const auto& step : steps)
    {
        editor.requestSize (step.request);
        const auto seen = editor.waitUntilSettled();
        std::cout << step.name << " (asked " << toText (step.request) << "): " << seen.describe() << std::endl;

        if (step.expected)
            failures += seen.compare (*step.expected, step.name);

        // Named after the size that came out, not the one asked for, which for the minimum step is
        // 1x1.
        if (snapshotDir != juce::File() && step.snapshot)
            snapshot (snapshotName (seen.hostSize));
    }

    if (snapshotFile != juce::File())
    {
        // The size is asked for even without --size, in case the steps above left the editor at
        // another one.
        const auto size = snapshotSize.value_or (defaultSize);
        editor.requestSize (size);
        editor.waitUntilSettled();
        snapshot (snapshotFile);
    }

    // Read before closing, so the difference printed below covers the blocks processed during the
    // close and the 0.3 s after it.
    const auto blocks = audio.getNumBlocks();
    editor.close();
    dispatchFor (0.3);

    if (instance->getActiveEditor() != nullptr)
    {
        std::cerr << "the instance still has an active editor after the view was closed" << std::endl;
        ++failures;
    }

    // Joins the audio thread first, so the count read in the next statement is final.
    audio.stop();
    std::cout << "closed the editor after " << blocks << " audio blocks processed alongside it; "
              << (audio.getNumBlocks() - blocks) << " more after closing" << std::endl;

    // Without a single block the checks above would have run with no audio beside them, so that
    // counts as a failure too.
    if (blocks == 0)
    {
        std::cerr << "no audio was processed while the editor was open" << std::endl;
        ++failures;
    }

    // Thrown only here, after the messages of all the checks have been printed.
    if (failures > 0)
        throw CommandFailure (juce::String (failures) + " editor check(s) failed");

    return 0;
}
