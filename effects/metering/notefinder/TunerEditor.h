#pragma once

#include "Parameters.h"

#include "frame/ui/Editor.h"
#include "frame/ui/LevelHistory.h"
#include "frame/ui/Widgets.h"

#include <array>

namespace Notefinder
{

class Processor;

/** Notefinder's editor: the note in large type with its frequency and deviation, a cents meter,
    confidence and stability with six-second histories, the string target buttons, the controls
    of every parameter and a help box for tuning a live input. */
class TunerEditor final : public UI::Editor
{
public:
    static constexpr int minWidth = 1000;
    static constexpr int minHeight = 760;
    static constexpr int historyLength = 180;
    static constexpr float inTuneCents = 3.0f;

    static inline const juce::Colour orange { 0xffffa500 };

    static inline const juce::String liveInputTooltip {
        "Tune your live instrument while the host's transport is stopped; no recorded clip is needed." };
    static inline const juce::String liveInputTitle { "Tune live input in your host" };
    static inline const juce::String liveInputHelp {
        "On your instrument track:\n"
        "1. Select the audio-interface input your instrument uses.\n"
        "2. Arm the track and turn input monitoring on.\n"
        "3. Insert the Tuner before amp/saturation effects. Playback and recording can stay stopped.\n\n"
        "Alternatively, put the Tuner in the track's input effects, if your host has them. Avoid Mute there while "
        "recording: input effects are printed into the recording.\n\n"
        "A Tuner on the host's monitoring or master bus listens to the monitor feed, so the instrument track still needs "
        "monitoring enabled. Hardware direct monitoring alone is not delivered to a plug-in." };

    explicit TunerEditor (Processor& processor);
    ~TunerEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Refreshes the targets, the selection (an index beyond the set becomes automatic, here and
        in the processor) and the target buttons. */
    void rebuildTargets();

    /** What the note panel shows for a pitch. */
    struct NoteReading
    {
        bool hasPitch = false;
        int note = 0;         // MIDI note named
        float cents = 0.0f;   // deviation from it
        juce::String noteText, detailText;
        bool inTune = false;  // within 3 cents
    };

    /** The note for a pitch against a reference A4: the selected target, else the nearest target
        (ties keep the lower string), else the nearest semitone. */
    static NoteReading readNote (float pitchHz, float referenceHz, const StringTargets& targets, int selectedTarget);

    /** The footer line and whether it warns (orange). */
    juce::String footerText() const;
    bool footerWarns() const;

    juce::Rectangle<int> getNoteArea() const noexcept { return noteArea; }
    juce::Rectangle<int> getHistoryArea() const noexcept { return historyArea; }
    juce::Rectangle<int> getTargetArea() const noexcept { return targetArea; }
    const StringTargets& getTargets() const noexcept { return targets; }
    int getSelectedTarget() const noexcept { return selectedTarget; }
    float getShownPitch() const noexcept { return shownPitch; }

    /** The marker's x on the cents meter, for a deviation. */
    float meterX (float cents) const noexcept;

    UI::Choice modeChoice, rangeChoice, smoothingChoice, guitarTuningChoice, bassTuningChoice;
    UI::Number referenceNumber, sensitivityNumber, stringCountNumber;
    UI::Toggle muteToggle;
    juce::TextButton liveInputButton { "Live input setup" };
    juce::OwnedArray<UI::Number> stringNumbers;
    std::array<juce::TextButton, 9> targetButtons;
    UI::LevelHistory history { historyLength, 2 };

private:
    void showLiveInputHelp();
    void updateVisibility (const ParameterSnapshot&);
    juce::String historyText() const;

    Processor& processor;
    float shownPitch = 0.0f, shownConfidence = 0.0f, shownStability = 0.0f;
    juce::Rectangle<int> noteArea, historyArea, targetArea;
    int selectedTarget = -1;
    StringTargets targets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerEditor)
};

} // namespace Notefinder
