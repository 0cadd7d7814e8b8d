/*
 * Runs VST3, LADSPA and CLAP effects behind one stereo interface, so that a caller can drive them
 * alike. openBenchTarget picks the wrapper by file extension. The constructors load the library,
 * check that the plug-in fits, set its parameters and activate it, throwing if a step fails;
 * process then just hands over buffers and runs the plug-in. Input and output are two channel
 * pointers each, and blocks must not be longer than the block size given at opening.
 */
#include "BenchTarget.h"

#include "BlockRunner.h"
#include "ClapApi.h"
#include "HostedModule.h"
#include "LadspaApi.h"
#include "ParameterTable.h"

#include <cmath>
#include <dlfcn.h>

namespace
{
    /** A shared library opened for the life of the target. */
    class Library
    {
    public:
        // RTLD_NOW resolves every symbol at loading, so a missing one fails here and not in the
        // middle of processing. RTLD_LOCAL keeps the library's symbols from satisfying those of
        // libraries loaded later.
        explicit Library (const juce::File& file) : handle (dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL))
        {
            // Throwing here means the destructor never runs, so dlclose is not called with a null
            // handle.
            if (handle == nullptr)
                throw CommandFailure ("cannot load " + file.getFullPathName() + ": " + juce::String (dlerror()));
        }

        ~Library()                      { dlclose (handle); }
        // Null if the symbol is absent. The address is good only while this object lives.
        void* find (const char* symbol) const   { return dlsym (handle, symbol); }

    private:
        void* handle;
    };

    //==============================================================================
    /** One of the suite's modules through JUCE's VST3 hosting, as the other commands run it. */
    class Vst3Target final : public BenchTarget
    {
    public:
        Vst3Target (const juce::File& bundle, const Arguments& arguments, double sampleRate, int blockSize)
            : module (bundle), instance (module.createInstance()), buffer (2, blockSize)
        {
            BlockRunner::prepare (*instance, sampleRate, blockSize, 2);
            // JUCE processes in place, so the buffer needs as many channels as the larger side: a
            // stereo effect with a stereo sidechain has 4 inputs and 2 outputs and gets 4.
            numChannels = juce::jmax (2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            buffer.setSize (numChannels, blockSize);
            const ParameterTable table (*instance, module.getProbe());

            // The assignments go in before settle, so that it runs with the final values in place.
            for (const auto& assignment : arguments.getAll ("--set"))
            {
                const auto [row, normalised] = table.parseAssignment (assignment);
                row->parameter->setValueNotifyingHost ((float) normalised);
            }

            BlockRunner::settle (*instance);
        }

        juce::String describe() const override  { return "VST3 " + module.getDescription().name + " (stereo)"; }

        void process (const float* const* input, float* const* output, int numSamples) override
        {
            // The last argument keeps the existing allocation when the new size fits, so blocks up
            // to the prepared size cause no memory allocation here.
            buffer.setSize (numChannels, numSamples, false, false, true);

            // A sidechain (channels after the main pair) hears the same noise as a key.
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input[c % 2], numSamples);

            // A plug-in may leave its own MIDI output in this buffer, which would otherwise come
            // back as input at the next block.
            midi.clear();
            instance->processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::copy (output[c], buffer.getReadPointer (c), numSamples);
        }

    private:
        // The module is declared before the instance, so it is built first and destroyed last.
        HostedModule module;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        int numChannels = 2;
    };

    //==============================================================================
    /** A LADSPA plug-in: one instance for stereo, or one per channel for a mono plug-in, as
        hosts run them. Control ports start at their default hints. */
    class LadspaTarget final : public BenchTarget
    {
    public:
        LadspaTarget (const juce::File& file, const Arguments& arguments, double sampleRate, int blockSize)
            : library (file)
        {
            auto entry = reinterpret_cast<Ladspa::DescriptorFunction> (library.find ("ladspa_descriptor"));

            if (entry == nullptr)
                throw CommandFailure (file.getFileName() + " is not a LADSPA library");

            const auto label = arguments.getOption ("--label");

            // LADSPA ends its list with a null descriptor, which also ends this loop. Without a
            // label the first plug-in is taken; a label that matches none leaves the descriptor
            // null for the check below.
            for (unsigned long i = 0; (descriptor = entry (i)) != nullptr; ++i)
                if (label.isEmpty() || label == descriptor->label)
                    break;

            if (descriptor == nullptr)
                throw CommandFailure (file.getFileName() + " has no plug-in " + (label.isEmpty() ? juce::String() : "labelled " + label));

            // Keeps port numbers in the plug-in's own order, which decides what is left, what is
            // right and which inputs count as sidechain.
            for (unsigned long p = 0; p < descriptor->portCount; ++p)
            {
                const auto flags = descriptor->portDescriptors[p];

                if ((flags & Ladspa::portAudio) != 0)
                    ((flags & Ladspa::portInput) != 0 ? audioInputs : audioOutputs).push_back (p);
            }

            // Inputs beyond the outputs are a sidechain: they hear silence.
            if (audioOutputs.empty() || audioOutputs.size() > 2 || audioInputs.size() < audioOutputs.size()
                || audioInputs.size() > audioOutputs.size() + 2)
                throw CommandFailure (juce::String (descriptor->label) + " has " + juce::String ((int) audioInputs.size()) + " audio inputs and "
                                      + juce::String ((int) audioOutputs.size()) + " outputs: not a mono or stereo effect");

            // The surplus inputs are copied out before the list is cut to the main ones: with 4
            // inputs and 2 outputs, the first two stay and the last two become the sidechain.
            sidechainInputs.assign (audioInputs.begin() + (long) audioOutputs.size(), audioInputs.end());
            audioInputs.resize (audioOutputs.size());
            silence.assign ((size_t) juce::jmax (1, blockSize), 0.0f);

            // Indexed by port number, with unused slots for audio ports. The plug-in keeps
            // pointers into this vector and into scratch, so neither may be resized once the ports
            // are connected.
            controls.assign (descriptor->portCount, 0.0f);

            for (unsigned long p = 0; p < descriptor->portCount; ++p)
                controls[p] = getDefault (descriptor->portRangeHints[p], sampleRate);

            // Runs after the defaults so as to override them, and before activation so that the
            // plug-in starts with these values.
            for (const auto& assignment : arguments.getAll ("--set"))
                setControl (assignment);

            // The main inputs were cut to the number of outputs above, so one input means a mono
            // plug-in, which needs an instance for each channel.
            const size_t numInstances = audioInputs.size() == 1 ? 2 : 1;
            scratch.assign (descriptor->portCount, 0.0f);

            for (size_t i = 0; i < numInstances; ++i)
            {
                auto handle = descriptor->instantiate (descriptor, (unsigned long) sampleRate);

                if (handle == nullptr)
                    throw CommandFailure ("cannot instantiate " + juce::String (descriptor->label));

                handles.push_back (handle);

                // Control ports are connected once, here; audio ports wait for process because
                // their buffers can change with each call. Both instances of a mono plug-in read
                // the same controls, so they have equal settings. Control outputs write to
                // scratch, whose values are not used.
                for (unsigned long p = 0; p < descriptor->portCount; ++p)
                    if ((descriptor->portDescriptors[p] & Ladspa::portControl) != 0)
                        descriptor->connectPort (handle, p, (descriptor->portDescriptors[p] & Ladspa::portInput) != 0 ? &controls[p] : &scratch[p]);

                // LADSPA lets a plug-in leave out activate and deactivate, so both are tested for
                // null; cleanup is required.
                if (descriptor->activate != nullptr)
                    descriptor->activate (handle);
            }

        }

        ~LadspaTarget() override
        {
            // Runs before the members are destroyed, so the library's code is still loaded for
            // these calls.
            for (auto handle : handles)
            {
                if (descriptor->deactivate != nullptr)
                    descriptor->deactivate (handle);

                descriptor->cleanup (handle);
            }
        }

        juce::String describe() const override
        {
            return "LADSPA " + juce::String (descriptor->name) + (handles.size() == 2 ? " (two mono instances)" : " (stereo)")
                 + (sidechainInputs.empty() ? juce::String() : juce::String (", silent sidechain"));
        }

        void process (const float* const* input, float* const* output, int numSamples) override
        {
            for (size_t i = 0; i < handles.size(); ++i)
            {
                for (size_t port = 0; port < audioInputs.size(); ++port)
                {
                    // With two mono instances, instance i takes channel i through its only port;
                    // with one stereo instance, the port's place in the list is the channel.
                    const auto channel = handles.size() == 2 ? i : port;
                    // LADSPA connects inputs and outputs through the same non-const pointer, hence
                    // the cast.
                    descriptor->connectPort (handles[i], audioInputs[port], const_cast<float*> (input[channel]));
                    descriptor->connectPort (handles[i], audioOutputs[port], output[channel]);
                }

                // The sidechain inputs can share one buffer as they are only read. It holds one
                // block size of zeros, which limits numSamples.
                for (const auto port : sidechainInputs)
                    descriptor->connectPort (handles[i], port, silence.data());

                descriptor->run (handles[i], (unsigned long) numSamples);
            }
        }

    private:
        static float getDefault (const Ladspa::PortRangeHint& hint, double sampleRate)
        {
            // Bounds with this hint are fractions of the sample rate: 0.5 at 48000 Hz means 24000.
            const auto scale = (hint.hintDescriptor & Ladspa::hintSampleRate) != 0 ? (float) sampleRate : 1.0f;
            const auto low = hint.lowerBound * scale, high = hint.upperBound * scale;
            // A logarithm needs positive bounds, so a range that touches or crosses zero is
            // interpolated linearly even when hinted as logarithmic.
            const auto logarithmic = (hint.hintDescriptor & Ladspa::hintLogarithmic) != 0 && low > 0.0f && high > 0.0f;
            // The share is the distance from low to high. For 20 to 20000, the middle is about 632
            // on the logarithmic scale and 10010 on the linear one.
            const auto between = [&] (float share)
            {
                return logarithmic ? std::exp (std::log (low) * (1.0f - share) + std::log (high) * share)
                                   : low * (1.0f - share) + high * share;
            };

            float value = 0.0f;

            switch (hint.hintDescriptor & Ladspa::hintDefaultMask)
            {
                case Ladspa::defaultMinimum:  value = low; break;
                case Ladspa::defaultLow:      value = between (0.25f); break;
                case Ladspa::defaultMiddle:   value = between (0.5f); break;
                case Ladspa::defaultHigh:     value = between (0.75f); break;
                case Ladspa::defaultMaximum:  value = high; break;
                case Ladspa::defaultOne:      value = 1.0f; break;
                case Ladspa::default100:      value = 100.0f; break;
                case Ladspa::default440:      value = 440.0f; break;
                default:                      value = 0.0f; break;
            }

            // Rounding comes last, after scaling and interpolation: the middle of 1 to 4 is 2.5
            // and becomes 3.
            return (hint.hintDescriptor & Ladspa::hintInteger) != 0 ? std::round (value) : value;
        }

        void setControl (const juce::String& assignment)
        {
            const auto name = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = Arguments::parseDouble (assignment.fromFirstOccurrenceOf ("=", false, false), "--set " + name);

            for (unsigned long p = 0; p < descriptor->portCount; ++p)
            {
                const auto flags = descriptor->portDescriptors[p];

                // Control outputs are passed over even if their name matches. The comparison is
                // exact, including case, and the first matching port gets the value.
                if ((flags & Ladspa::portControl) != 0 && (flags & Ladspa::portInput) != 0 && name == descriptor->portNames[p])
                {
                    controls[p] = (float) value;
                    return;
                }
            }

            throw UsageError (juce::String (descriptor->label) + " has no control input \"" + name + "\"");
        }

        // Declared first so that it is unloaded last, after the descriptor, which points into the
        // library, is no longer needed.
        Library library;
        const Ladspa::Descriptor* descriptor = nullptr;
        std::vector<unsigned long> audioInputs, audioOutputs, sidechainInputs;
        std::vector<float> controls, scratch, silence;
        std::vector<Ladspa::Handle> handles;
    };

    //==============================================================================
    /** A CLAP plug-in with one stereo input and output port, at its default parameter values. */
    class ClapTarget final : public BenchTarget
    {
    public:
        ClapTarget (const juce::File& file, const Arguments& arguments, double sampleRate, int blockSize)
            : library (file)
        {
            if (arguments.hasOption ("--set"))
                throw UsageError ("--set is not supported for CLAP plug-ins: they run at their defaults");

            entry = static_cast<const Clap::PluginEntry*> (library.find ("clap_entry"));

            // CLAP requires the entry's init to succeed before a factory is asked for, and passes
            // it the plug-in's path.
            if (entry == nullptr || ! entry->init (file.getFullPathName().toRawUTF8()))
                throw CommandFailure (file.getFileName() + " is not a CLAP plug-in it can initialise");

            initialised = true;
            const auto* factory = static_cast<const Clap::PluginFactory*> (entry->getFactory (Clap::pluginFactoryId));

            if (factory == nullptr || factory->getPluginCount (factory) == 0)
                throw CommandFailure (file.getFileName() + " has no plug-in factory or no plug-in");

            // Takes the first plug-in in the file, whatever others the factory offers.
            const auto* descriptor = factory->getPluginDescriptor (factory, 0);
            name = descriptor->name;
            plugin = factory->createPlugin (factory, &host, descriptor->id);

            // Extensions may be queried only once the plug-in's init has succeeded, so the port
            // check has to follow this.
            if (plugin == nullptr || ! plugin->init (plugin))
                throw CommandFailure ("cannot create " + name);

            checkStereoPorts();

            // Promises the plug-in blocks of 1 to blockSize frames; process has to stay within
            // that range.
            if (! plugin->activate (plugin, sampleRate, 1, (uint32_t) blockSize))
                throw CommandFailure ("cannot activate " + name);

            activated = true;

            if (! plugin->startProcessing (plugin))
                throw CommandFailure (name + " does not start processing");

            processing = true;
        }

        // Undoes the constructor's steps in reverse, as CLAP demands: stop, deactivate, destroy,
        // then deinit the entry. The library itself is closed afterwards, when the members go.
        ~ClapTarget() override
        {
            if (plugin != nullptr)
            {
                if (processing)
                    plugin->stopProcessing (plugin);

                if (activated)
                    plugin->deactivate (plugin);

                plugin->destroy (plugin);
            }

            if (initialised)
                entry->deinit();
        }

        juce::String describe() const override  { return "CLAP " + name + " (stereo)"; }

        void process (const float* const* input, float* const* output, int numSamples) override
        {
            // CLAP uses one buffer type for both directions, with non-const channel pointers, so
            // the input's const has to be cast away.
            float* in[2] { const_cast<float*> (input[0]), const_cast<float*> (input[1]) };
            float* out[2] { output[0], output[1] };
            // The null is the 64-bit channel array: only 32-bit samples are passed.
            const Clap::AudioBuffer inputBuffer { in, nullptr, 2, 0, 0 };
            Clap::AudioBuffer outputBuffer { out, nullptr, 2, 0, 0 };

            // The null stands for the transport, which tells a CLAP plug-in that it is running
            // free, without tempo or position.
            const Clap::Process data { steadyTime, (uint32_t) numSamples, nullptr, &inputBuffer, &outputBuffer, 1, 1,
                                       &noInputEvents, &discardedOutputEvents };
            plugin->process (plugin, &data);
            // Counts the frames processed so far and must not go backwards: two blocks of 512
            // start at 0 and 512.
            steadyTime += numSamples;
        }

    private:
        void checkStereoPorts() const
        {
            const auto* ports = static_cast<const Clap::PluginAudioPorts*> (plugin->getExtension (plugin, Clap::audioPortsId));

            if (ports == nullptr)
                throw CommandFailure (name + " has no audio ports extension");

            for (const auto isInput : { true, false })
            {
                Clap::AudioPortInfo info {};

                // The count is tested first, so port 0 is asked about only where it exists.
                // Exactly one port with two channels must be present on each side, because process
                // passes one stereo buffer each way.
                if (ports->count (plugin, isInput) != 1 || ! ports->get (plugin, 0, isInput, &info) || info.channelCount != 2)
                    throw CommandFailure (name + " has no single stereo " + (isInput ? "input" : "output") + " port");
            }
        }

        // The plug-in is offered no host extensions, and its requests to restart, process or call
        // back have no effect.
        static const void* getNoExtension (const Clap::Host*, const char*)   { return nullptr; }
        static void ignoreRequest (const Clap::Host*) {}
        static uint32_t noEvents (const Clap::InputEvents*)                  { return 0; }
        static const Clap::EventHeader* noEvent (const Clap::InputEvents*, uint32_t) { return nullptr; }
        // Returning true reports the event as accepted, although it is dropped.
        static bool discardEvent (const Clap::OutputEvents*, const Clap::EventHeader*) { return true; }

        Library library;
        const Clap::PluginEntry* entry = nullptr;
        const Clap::Plugin* plugin = nullptr;
        juce::String name;
        bool initialised = false, activated = false, processing = false;
        int64_t steadyTime = 0;

        // The plug-in holds a pointer to this structure from its creation on, so it is a member
        // that lives until after the destructor has destroyed the plug-in.
        const Clap::Host host { Clap::hostVersion, nullptr, "velmora-host", "Velmora", "", "1.0",
                                getNoExtension, ignoreRequest, ignoreRequest, ignoreRequest };
        const Clap::InputEvents noInputEvents { nullptr, noEvents, noEvent };
        const Clap::OutputEvents discardedOutputEvents { nullptr, discardEvent };
    };
}

std::unique_ptr<BenchTarget> openBenchTarget (const juce::File& file, const Arguments& arguments, double sampleRate, int blockSize)
{
    // Tests for existence of either kind, since a VST3 bundle is a directory while the other
    // formats are plain files.
    if (! file.exists())
        throw CommandFailure (file.getFullPathName() + " does not exist");

    if (file.hasFileExtension ("vst3"))
        return std::make_unique<Vst3Target> (file, arguments, sampleRate, blockSize);

    if (file.hasFileExtension ("clap"))
        return std::make_unique<ClapTarget> (file, arguments, sampleRate, blockSize);

    if (file.hasFileExtension ("so"))
        return std::make_unique<LadspaTarget> (file, arguments, sampleRate, blockSize);

    throw UsageError ("cannot tell the format of " + file.getFileName() + ": expected .vst3, .clap or a LADSPA .so");
}
