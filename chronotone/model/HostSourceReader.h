#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace Chronotone
{

/** A reader of one host audio source's samples, as the host's document hands it out. It
    reads 32-bit float samples and stays bound to its source until the source's format, its
    samples or its existence change (then isValid turns false and reads fail). Read on the
    worker thread; created and released on the message thread. */
class HostSourceReader : public juce::AudioFormatReader
{
public:
    using juce::AudioFormatReader::AudioFormatReader;

    /** True while the reader is still bound to its audio source. */
    virtual bool isValid() const = 0;
};

} // namespace Chronotone
