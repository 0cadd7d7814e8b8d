#pragma once

#include "effects/compressors/pinchwell/CompressorEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace PinchwellTest
{

/** An engine prepared at a rate, its feed and its parameters, with helpers that run signals
    through it block by block as the processor does. */
struct EngineRig
{
    explicit EngineRig (double rate = 48000.0)
        : sampleRate (rate)
    {
        engine->prepare (rate);
    }

    void set (int index, float value) { parameters[(size_t) index] = value; }

    /** Processes stereo (or mono) audio in place in blocks of blockSize. */
    void run (std::vector<float>& left, std::vector<float>* right = nullptr, int blockSize = 512,
              const std::vector<float>* sidechainSignal = nullptr)
    {
        const auto total = (int) left.size();

        for (int start = 0; start < total; start += blockSize)
        {
            const auto n = std::min (blockSize, total - start);
            float* main[2] { left.data() + start, right != nullptr ? right->data() + start : nullptr };
            const float* side[2] { sidechainSignal != nullptr ? sidechainSignal->data() + start : nullptr,
                                   sidechainSignal != nullptr ? sidechainSignal->data() + start : nullptr };

            Pinchwell::CompressorEngine::Block block;
            block.main = main;
            block.numMain = right != nullptr ? 2 : 1;
            block.sidechain = side;
            block.numSidechain = sidechainSignal != nullptr ? 2 : 0;
            block.numSamples = n;
            block.hostBypassed = hostBypassed;
            engine->process (block, parameters, *feed);
        }
    }

    /** Runs a mono signal one sample per call and returns the gain reduction after each. */
    std::vector<float> gainReductionTrace (std::vector<float> signal, std::vector<float>* output = nullptr)
    {
        std::vector<float> trace;
        trace.reserve (signal.size());

        for (size_t i = 0; i < signal.size(); ++i)
        {
            std::vector<float> one { signal[i] };
            run (one, nullptr, 1);
            trace.push_back (engine->getGainReductionDb());

            if (output != nullptr)
                output->push_back (one[0]);
        }

        return trace;
    }

    /** Feeds silence for a while, so detector fades and smoothers have settled. */
    void settle (double seconds = 0.2)
    {
        std::vector<float> silence ((size_t) (seconds * sampleRate), 0.0f);
        run (silence);
    }

    double sampleRate;
    std::unique_ptr<Pinchwell::CompressorEngine> engine = std::make_unique<Pinchwell::CompressorEngine>();
    std::unique_ptr<Pinchwell::EditorFeed> feed = std::make_unique<Pinchwell::EditorFeed>();
    Pinchwell::ParameterSnapshot parameters = Pinchwell::defaultSnapshot();
    bool hostBypassed = false;
};

/** A constant level from a sample on, silence before. */
inline std::vector<float> step (size_t length, size_t at, float level)
{
    std::vector<float> signal (length, 0.0f);
    std::fill (signal.begin() + (long) at, signal.end(), level);
    return signal;
}

/** A sine of the given frequency and peak. */
inline std::vector<float> sine (double rate, double hz, double seconds, float peak)
{
    std::vector<float> signal ((size_t) (rate * seconds));

    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = peak * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / rate);

    return signal;
}

} // namespace PinchwellTest
