/*
 * Chooses the cabinet at start-up and carries out the jobs that load an impulse response or step
 * to a neighbouring file. Both jobs read a file, pass it to installIr and remember its path only
 * if the install succeeded, so the next start restores a cabinet that was really in use. The
 * request's generation and stop check travel along, and a failed read leaves the current cabinet
 * in place.
 */
#include "Processor.h"

#include <algorithm>
#include <vector>

namespace Tubevane
{

namespace
{
    const juce::String defaultCabinetName { "Petrol singing lead.wav" };
    constexpr float defaultCabinetIrGain = 0.362f;

    /** The remembered cabinet path is one line; anything longer than this is not a path we wrote. */
    constexpr juce::int64 maxRememberedBytes = 65536;
}

// Runs inside the constructor and builds no convolver; prepareToPlay makes one from currentIr once
// the rate is known. The source file is recorded even if reading fails, so a missing cabinet can
// still be named.
void Processor::restoreCabinet()
{
    // The user's own last choice; anything that is not an absolute path picks the factory cabinet.
    juce::String remembered;

    if (lastCabinetFile.existsAsFile() && lastCabinetFile.getSize() <= maxRememberedBytes)
        remembered = lastCabinetFile.loadFileAsString().trim();

    juce::String ignored;

    if (! juce::File::isAbsolutePath (remembered))
    {
        irSourceFile = factoryFolder.getChildFile (defaultCabinetName);
        currentIr = irFileReader (irSourceFile, ignored, {});
        setParameterFromTable (Row::irGain, defaultCabinetIrGain);
    }
    else
    {
        irSourceFile = juce::File (remembered);
        currentIr = irFileReader (irSourceFile, ignored, {});

        // A remembered factory cabinet gets back the gain of the rig that uses it; files from
        // elsewhere leave the gain alone.
        if (irSourceFile.getParentDirectory() == factoryFolder)
            for (const auto& rig : factoryRigs)
                if (irSourceFile.getFileName() == juce::String (rig.irFile.data(), rig.irFile.size()))
                    setParameterFromTable (Row::irGain, rig.irGain);
    }

    // Taken after the gain was set, so the restored cabinet and its gain do not count as a
    // modification.
    rigReference = readRigSnapshot();
    rigIrHash = currentIr != nullptr ? currentIr->sha256 : juce::String();
    statusText = makeStatusText();
}

//==============================================================================
void Processor::loadIrFromFile (const juce::File& file, Generation generation, const TV::StopCheck& shouldStop)
{
    juce::String error;
    const TV::IRPointer ir = irFileReader (file, error, shouldStop);

    // Checked before the null test, so a read that was cut short is not reported as a bad file. An
    // empty stop check is allowed and must not be called.
    if (shouldStop && shouldStop())
        return;

    if (ir == nullptr)
    {
        setJobStatus (file.getFileName() + ": " + error, generation);
        return;
    }

    if (installIr (ir, file, generation, shouldStop))
        rememberLastCabinet (file);
}

void Processor::stepIrInFolder (int direction, Generation generation, const TV::StopCheck& shouldStop)
{
    TV::IRPointer ir;
    auto fromDocument = false;

    {
        const std::scoped_lock lock (stateLock);
        ir = currentIr;
        fromDocument = irFromDocument;
    }

    if (ir == nullptr || ir->sourceFile == juce::File())
    {
        setJobStatus (Status::stepNeedsFile, generation);
        return;
    }

    // A folder on another machine named by a shared document is not browsed.
    const auto source = ir->sourceFile;

    if (fromDocument && TV::isNetworkPath (source.getFullPathName()))
    {
        setJobStatus (Status::noNeighbour, generation);
        return;
    }

    auto files = source.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*");
    // Natural order ignoring case puts "Cab 2" before "Cab 10".
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural (b.getFileName(), false) < 0;
    });

    std::vector<juce::File> wavs;

    for (const auto& f : files)
        if (f.hasFileExtension ("wav"))
            wavs.push_back (f);

    const auto n = (int) wavs.size();
    // If the source file has left the folder, k equals n and the step is refused below.
    const auto k = (int) (std::find (wavs.begin(), wavs.end(), source) - wavs.begin());

    if (k >= n || n < 2)
    {
        setJobStatus (Status::noNeighbour, generation);
        return;
    }

    // Visits every other file once, wrapping at the ends, and skips unreadable ones. With n = 4, k
    // = 0 and a negative direction the indices are 3, 2, 1; adding n keeps the remainder from
    // going negative.
    for (int j = 1; j < n; ++j)
    {
        if (shouldStop && shouldStop())
            return;

        const auto& candidate = wavs[(size_t) (direction < 0 ? (n + k - j) % n : (n + k + j) % n)];
        juce::String ignored;

        if (const TV::IRPointer next = irFileReader (candidate, ignored, shouldStop))
        {
            if (installIr (next, candidate, generation, shouldStop))
                rememberLastCabinet (candidate);

            return;
        }
    }

    if (! (shouldStop && shouldStop()))
        setJobStatus (Status::noOtherWav, generation);
}

void Processor::rememberLastCabinet (const juce::File& file)
{
    // The cabinet is already installed here, so a failure to save only changes the status line.
    if (! lastCabinetFile.getParentDirectory().createDirectory().wasOk())
    {
        setStatusText (Status::noPreferencesFolder);
        return;
    }

    // The trailing line break is trimmed off again by restoreCabinet.
    if (! lastCabinetFile.replaceWithText (file.getFullPathName() + "\n", false, false, "\r\n") || ! lastCabinetFile.existsAsFile())
        setStatusText ("IR loaded. Could not remember " + file.getFileName());
}

} // namespace Tubevane
