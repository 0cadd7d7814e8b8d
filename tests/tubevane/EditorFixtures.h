#pragma once

// Tubevane's editor as the tests drive it: a processor in its temporary home with the editor
// open, a mouse that clicks and drags, a log of every parameter's changes and gestures, and
// pictures of components to read pixels from.

#include "ProcessorFixtures.h"

#include "effects/reamp/tubevane/TubevaneEditor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace TubevaneTest
{

/** A mouse event on a component at a point, dragged from a start point. */
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::Point<float> downPosition,
                                    juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downPosition, now,
             clicks, position != downPosition };
}

/** A left click in the middle of a button, as the mouse gives it. */
inline void click (juce::Button& button)
{
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    auto& component = static_cast<juce::Component&> (button);
    component.mouseDown (mouseEvent (button, centre, centre));
    component.mouseUp (mouseEvent (button, centre, centre));
}

/** Every parameter's value changes and gestures while it lives. */
struct ParameterLog final : juce::AudioProcessorParameter::Listener
{
    explicit ParameterLog (juce::AudioProcessor& processor) : parameters (processor.getParameters())
    {
        for (auto* p : parameters)
            p->addListener (this);
    }

    ~ParameterLog() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    void parameterValueChanged (int index, float) override { ++changes[index]; }
    void parameterGestureChanged (int index, bool starting) override { ++(starting ? begun : ended)[index]; }

    int totalChanges() const { return sum (changes); }
    int totalGestures() const { return sum (begun) + sum (ended); }

    static int sum (const std::map<int, int>& counts)
    {
        int total = 0;

        for (const auto& [index, count] : counts)
            total += count;

        return total;
    }

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::map<int, int> changes, begun, ended;
};

/** A processor with its editor open. */
struct EditorRig : ProcessorRig
{
    std::unique_ptr<Tubevane::TVUI::Editor> editor;

    explicit EditorRig (double rate = 48000.0, bool withFactory = true) : ProcessorRig (rate, withFactory) {}

    Tubevane::TVUI::Editor& open()
    {
        editor.reset (dynamic_cast<Tubevane::TVUI::Editor*> (processor->createEditor()));
        return *editor;
    }

    Tubevane::TVUI::Editor& e() { return *editor; }

    /** The processor's jobs run to their end, then one tick of the editor. */
    void tick()
    {
        processor->waitForJobs();
        editor->timerCallback();
    }

    float value (size_t row) { return processor->readRigSnapshot()[row]; }

    void set (size_t row, float value) { processor->setParameterFromTable (row, value); }
};

/** A component painted into an opaque image. */
inline juce::Image picture (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    component.paintEntireComponent (g, true);
    return image;
}

/** A software renderer that notes every glyph it is asked to draw whose ink reaches left or
    right past the clip (a caption or value cut off by its box: the clip is noted), and every
    ellipsis it draws (a text shortened to fit: the ellipsis is noted), in the image's
    coordinates. Cuts above and below are left to scrolling lists. */
struct GlyphRecorder final : juce::LowLevelGraphicsSoftwareRenderer
{
    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyphs (juce::Span<const juce::uint16> glyphs, juce::Span<const juce::Point<float>> positions, const juce::AffineTransform& t) override
    {
        if (! isClipEmpty())
        {
            const auto& font = getFont();
            const auto typeface = font.getTypefacePtr();
            const auto clip = getClipBounds().toFloat();
            juce::Array<int> ellipsis;
            juce::Array<float> offsets;
            typeface->getGlyphPositions (font.getMetricsKind(), juce::String::charToString ((juce::juce_wchar) 0x2026), ellipsis, offsets);
            const auto ellipsisGlyph = ellipsis.size() == 1 ? ellipsis[0] : -1;

            for (size_t i = 0; i < glyphs.size(); ++i)
            {
                const auto ink = typeface->getGlyphBounds (font.getMetricsKind(), glyphs[i])
                                     .transformedBy (juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight())
                                                         .translated (positions[i])
                                                         .followedBy (t));

                if (ink.isEmpty())
                    continue;

                ++inked;

                if (ink.getX() < clip.getX() - 0.5f || ink.getRight() > clip.getRight() + 0.5f)
                    cuts.push_back (toImage (clip));

                if ((int) glyphs[i] == ellipsisGlyph)
                    ellipses.push_back (toImage (ink));
            }
        }

        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }

    juce::Rectangle<float> toImage (juce::Rectangle<float> r)
    {
        const auto& transform = stack->transform;
        return transform.isOnlyTranslated ? transform.translated (r) : r.transformedBy (transform.complexTransform);
    }

    std::vector<juce::Rectangle<float>> cuts, ellipses;
    int inked = 0; // glyphs with ink drawn, inside the clip or not
};

/** A component painted through a GlyphRecorder, with what the recorder saw. */
struct RecordedPicture
{
    juce::Image image;
    std::vector<juce::Rectangle<float>> cuts, ellipses;
    int inked = 0;
};

inline RecordedPicture recordedPicture (juce::Component& component)
{
    RecordedPicture result { juce::Image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true), {}, {}, 0 };
    GlyphRecorder recorder (result.image);

    {
        juce::Graphics g (recorder);
        g.fillAll (juce::Colours::black);
        component.paintEntireComponent (g, true);
    }

    result.cuts = recorder.cuts;
    result.ellipses = recorder.ellipses;
    result.inked = recorder.inked;
    return result;
}

/** The glyphs with ink of a label's whole text in its font, laid out without limits. */
inline int inkedGlyphsOf (juce::Label& label)
{
    juce::GlyphArrangement whole;
    whole.addFittedText (label.getLookAndFeel().getLabelFont (label), label.getText(), 0.0f, 0.0f, 1.0e5f, 1.0e5f, juce::Justification::topLeft, 1000);
    int inked = 0;

    for (int i = 0; i < whole.getNumGlyphs(); ++i)
        inked += whole.getGlyph (i).isWhitespace() || whole.getGlyph (i).getBounds().isEmpty() ? 0 : 1;

    return inked;
}

/** Waits for a folder scan of the browser to end, then lets the browser take its result. */
inline bool finishScan (Tubevane::TVUI::IRFolderList& list)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (list.contents.isStillLoading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    list.refreshSelection();
    return ! list.contents.isStillLoading();
}

} // namespace TubevaneTest
