#pragma once

#include "IrFolderList.h"
#include "TvuiControl.h"
#include "TvuiDisplays.h"
#include "TvuiTheme.h"

#include "frame/ui/DocumentationButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Tubevane
{
class Processor;
}

namespace Tubevane::TVUI
{

/** A file dialog as the editor asks for it: what the platform's dialog is told. */
struct FileDialog
{
    juce::String title;
    juce::File startFolder;
    juce::String pattern;
    int flags = 0;
};

/** Shows a file dialog and hands its result (an empty file when cancelled) to the callback. */
using FileDialogLauncher = std::function<void (const FileDialog&, std::function<void (const juce::File&)>)>;

/** Tubevane's editor: a fixed header (title, global rig presets, input and output trims with
    their meters, global bypass, live and offline oversampling, tabs, the effective oversampling
    and the status line) above a scrolling page with one of three tabs. A 15 Hz timer follows the
    processor: meters, page, segment states, preset names, status, the impulse response's
    description and the browser. Whole-rig actions go to the processor's requests. */
class Editor final : public juce::AudioProcessorEditor,
                     public juce::Timer
{
public:
    static constexpr int minWidth = 1100, minHeight = 760, maxWidth = 2400, maxHeight = 1500;
    static constexpr int timerHz = 15;
    static constexpr int tooltipDelayMs = 650;
    static constexpr int wideHeaderWidth = 1560, widePageWidth = 1450;
    static constexpr int numTabs = 3;
    static constexpr int meterSegments = 18;

    static inline const juce::String irDialogTitle { "Load cabinet WAV (mono/stereo, up to 2 s)" };

    explicit Editor (Processor& processor);
    ~Editor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    /** Shows one page: hides every page widget, then lays the page out. */
    void showTab (int index);

    void openPresetChooser (bool ampScope, bool save);
    void openIrChooser();

    /** The header's status line for a status text, the busy flag and the rig's values. */
    static juce::String statusLine (const juce::String& processorStatus, bool busy, const RigSnapshot& values);

    /** The impulse response's description for the IR Loader page. */
    static juce::String irDescription (const TV::IR* ir, const juce::File& irFile, double hostRate);

    /** "Effective: " and the oversampling factor in use, marked " *" while it switches. */
    juce::String effectiveText() const;

    /** A meter level in dB as the meters show it: -72 for silence and never below. */
    static float meterDb (float level);

    /** Segments a level lights (0..18). */
    static int litSegments (float level);

    /** A meter pair's readout: the louder level in dB as the meters show it, one decimal, " dBFS". */
    static juce::String meterText (float loudest);

    /** The caption of an equaliser band at a host rate. */
    static juce::String bandCaption (int band, double hostRate);

    /** The boxes of the rig's signal flow and which of them the rig's values light. */
    static inline const std::array<juce::String, 7> signalFlowLabels { "In", "Gate", "EQ", "Pedal", "Amp", "IR", "Out" };
    static std::array<bool, 7> signalFlowLit (const RigSnapshot& values, bool irLoaded);

    /** A panel of the current page. */
    struct Section
    {
        juce::Rectangle<int> area;
        juce::String title;
        juce::Colour colour;
    };

    Control& control (size_t row) { return *controls.at ((int) row); }

    Velmora::DocumentationButton docsButton;
    Processor& processor;
    Theme theme;
    IRFolderList irBrowser;
    juce::TooltipWindow tooltips;
    juce::Viewport viewport;
    Page page;
    std::map<int, std::unique_ptr<Control>> controls;
    std::array<juce::TextButton, numTabs> tabButtons;
    juce::ComboBox rigPresetBox, ampPresetBox;
    juce::TextButton rigLoadButton { "Load" }, rigSaveButton { "Save As" }, ampLoadButton { "Load" }, ampSaveButton { "Save As" };
    juce::TextButton loadWavButton { "Load WAV..." }, clearIrButton { "Clear IR" }, previousIrButton { "<" }, nextIrButton { ">" };
    juce::TextButton circuitButton { "Circuit / Frequency settings" };
    juce::Label statusLabel, irInfoLabel;
    Plot eqPlot, irPlot, cabinetPlot;
    CircuitStrip circuitStrip;
    Guide resonanceGuide, supplyGuide;
    std::unique_ptr<juce::FileChooser> chooser;

    /** Opens the platform's file dialog into chooser; tests replace it. */
    FileDialogLauncher launchDialog;

    int currentTab = -1;
    bool showCircuitSettings = false;
    std::array<float, 4> meterLevels {};
    std::vector<Section> sections;
    juce::Rectangle<int> rigCaptionArea, ampBadgeArea, inputMeterArea, outputMeterArea, titleArea, effectiveArea, signalFlowArea;

private:
    void paintPage (juce::Graphics& g);
    void drawSignalFlow (juce::Graphics& g);
    void drawMeter (juce::Graphics& g, juce::Rectangle<int> area, int first);

    void layoutHeader (int W, int H);
    int layoutPage (int e);
    int layoutEqAndPedal (int e);
    int layoutAmpHead (int e);
    int layoutIrLoader (int e);

    void place (juce::Component& component, juce::Rectangle<int> bounds);
    void placeControl (size_t row, juce::Rectangle<int> bounds);
    void addSection (juce::Rectangle<int> area, juce::Colour colour, const juce::String& title = {});

    /** The page widgets that are not controls. */
    std::vector<juce::Component*> pageWidgets();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

} // namespace Tubevane::TVUI
