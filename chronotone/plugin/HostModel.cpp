/*
 * Ties the host's audio sources to the readers that fetch their samples. A reader registers with
 * its source on construction and stays bound until the source's format or samples change, or
 * either of the two is destroyed. The source passes host access on to its readers or withdraws it,
 * and the reader's lock keeps such changes from overlapping a read.
 */
#include "HostModel.h"

#include <algorithm>
#include <mutex>

namespace Prototype
{

AudioSource::AudioSource (AudioSourceProperties propertiesToUse, std::shared_ptr<HostSampleAccess> access)
    : properties (std::move (propertiesToUse)), hostAccess (std::move (access))
{
}

AudioSource::~AudioSource()
{
    // Iterates over a copy, because invalidate() removes the reader from this very list.
    for (auto* reader : std::vector<AudioSourceReader*> (readers))
        reader->invalidate();
}

void AudioSource::setProperties (AudioSourceProperties newProperties)
{
    // Compared before the move replaces the old values. A new name alone keeps the readers; a rate
    // going from 48000 to 44100 invalidates them.
    const auto formatChanged = newProperties.sampleCount != properties.sampleCount
                            || newProperties.sampleRate != properties.sampleRate
                            || newProperties.channelCount != properties.channelCount;
    properties = std::move (newProperties);

    if (formatChanged)
        for (auto* reader : std::vector<AudioSourceReader*> (readers))
            reader->invalidate();
}

void AudioSource::contentChanged (bool samplesUnchanged)
{
    if (! samplesUnchanged)
        for (auto* reader : std::vector<AudioSourceReader*> (readers))
            reader->invalidate();
}

void AudioSource::enableSamplesAccess (bool enable)
{
    samplesAccessEnabled = enable;

    // Turning access off waits for a read in progress, since setHostAccess needs the reader's
    // lock. The list itself stays unchanged here, so no copy is needed.
    for (auto* reader : readers)
        reader->setHostAccess (enable ? hostAccess : nullptr);
}

void AudioSource::addReader (AudioSourceReader& reader)
{
    readers.push_back (&reader);
}

void AudioSource::removeReader (AudioSourceReader& reader)
{
    readers.erase (std::remove (readers.begin(), readers.end(), &reader), readers.end());
}

//==============================================================================
AudioSourceReader::AudioSourceReader (AudioSource& sourceToRead)
    : Chronotone::HostSourceReader (nullptr, "Chronotone host source reader"),
      source (&sourceToRead)
{
    // The format is copied once and not refreshed, which is why a format change has to invalidate
    // the reader.
    const auto& properties = sourceToRead.getProperties();
    bitsPerSample = 32;
    usesFloatingPointData = true;
    sampleRate = properties.sampleRate;
    numChannels = (unsigned int) std::max (0, properties.channelCount);
    lengthInSamples = properties.sampleCount;
    channelPointers.resize (numChannels);

    sourceToRead.addReader (*this);

    // With access off the reader is valid but its reads fail until the source hands access over.
    if (sourceToRead.isSampleAccessEnabled())
        hostAccess = sourceToRead.hostAccess;
}

AudioSourceReader::~AudioSourceReader()
{
    invalidate();
}

bool AudioSourceReader::isValid() const
{
    const std::shared_lock readLock (lock);
    return source != nullptr;
}

void AudioSourceReader::invalidate()
{
    const std::unique_lock writeLock (lock);

    // Makes a repeated call harmless, such as the destructor's after the source has already gone.
    if (source == nullptr)
        return;

    hostAccess.reset();
    // Deregistering needs the source pointer, so it is cleared last. Nothing sets it again: an
    // invalidated reader stays invalid.
    source->removeReader (*this);
    source = nullptr;
}

void AudioSourceReader::setHostAccess (std::shared_ptr<HostSampleAccess> access)
{
    const std::unique_lock writeLock (lock);

    if (source != nullptr)
        hostAccess = std::move (access);
}

bool AudioSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    const auto clearDestination = [&]
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill_n (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer, numSamples, 0.0f);
    };

    // One read at a time: the channel pointers and the padding are shared by every read.
    const std::unique_lock readLock (lock);

    // A range that passes the end is refused whole, not shortened: with 1000 samples, a read of
    // 200 from 900 gives silence and false.
    if (source == nullptr || hostAccess == nullptr || numSamples <= 0 || startSampleInFile < 0
        || startSampleInFile + numSamples > lengthInSamples)
    {
        clearDestination();
        return false;
    }

    // The host fills every channel of the source; channels the caller does not want land in padding.
    if ((int) padding.size() < numSamples)
        padding.resize ((size_t) numSamples);

    // The destination is typed as int but holds floats, as usesFloatingPointData announces.
    // Unwanted channels may share one padding buffer because its content is never used.
    for (size_t c = 0; c < channelPointers.size(); ++c)
        channelPointers[c] = (int) c < numDestChannels && destChannels[c] != nullptr
                                 ? reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer
                                 : padding.data();

    if (! hostAccess->readAudioSamples (startSampleInFile, numSamples, channelPointers.data()))
    {
        // The host may have written part of the data before failing, so the destination is
        // silenced again.
        clearDestination();
        return false;
    }

    return true;
}

} // namespace Prototype
