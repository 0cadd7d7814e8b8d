#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace Chronotone
{

/** The host's store filter in the engine's terms: the modifications to store and whether the
    document's own data goes along. */
struct ArchiveStoreFilter
{
    std::set<juce::String> modificationIDs;
    bool documentData = true;
};

/** The host's restore filter in the engine's terms: archived persistent IDs mapped to the
    current document's, the audio source of each current modification, and whether the
    document's own data is restored. */
struct ArchiveRestoreFilter
{
    std::map<juce::String, juce::String> modifications;
    std::map<juce::String, juce::String> sources;
    std::map<juce::String, juce::String> sourceOfModification;
    bool documentData = true;
};

/** The root of the archive tree and the version its "version" attribute holds. */
inline const juce::Identifier archiveRootType { "CHRONOTONE_DOCUMENT" };
inline constexpr int archiveTreeVersion = 1;

/** What a reader keeps at most; further elements are ignored. */
namespace ArchiveLimits
{
    inline constexpr size_t notesPerModification = 100000;
    inline constexpr size_t anchorsPerModification = 100000;
}

} // namespace Chronotone
