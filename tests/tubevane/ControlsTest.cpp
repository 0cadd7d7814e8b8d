// The widget set: the Theme's colours and drawing, the control each row gets, its segments and
// the value box's drag.

#include "EditorFixtures.h"

#include "effects/reamp/tubevane/TvuiControl.h"

#include <cmath>

using namespace Tubevane;
using namespace TubevaneTest;
using TVUI::Control;

namespace
{
// Builds real controls on a live processor, works them with synthetic clicks, drags and typed
// text, then compares parameters, gestures, geometry and painted pixels with fixed expectations.
// ControlRig supplies what the tests share: one theme, the controls made so far, and helpers that
// reach the value box inside a slider. Input goes in at the widget and results are read back from
// the processor, so the binding between the two is tested as well. A control must be made before
// its value box is looked up, and a ParameterLog must exist before the input whose gestures it
// counts.
struct ControlRig : ProcessorRig
{
    TVUI::Theme theme;
    std::vector<std::unique_ptr<Control>> made;

    // The returned reference stays valid while further controls are made, because the vector may
    // move its pointers but not the controls they own. Making the same row twice gives two
    // independent controls for one parameter.
    Control& make (size_t row)
    {
        made.push_back (std::make_unique<Control> (*processor, (int) row));
        // The theme goes on the slider alone, so a test that paints another widget sets it on the
        // whole control, as the switch test does.
        made.back()->slider.setLookAndFeel (&theme);
        return *made.back();
    }

    ~ControlRig()
    {
        // Each slider lets go of the theme while the theme still exists; a JUCE look-and-feel must
        // not be destroyed while components use it. The controls go next, before the base class
        // gives up the processor they were built on.
        for (auto& c : made)
            c->slider.setLookAndFeel (nullptr);

        made.clear();
    }

    // Finds the box by type among the slider's children, or returns null when there is none. The
    // slider owns the box and replaces it when its look-and-feel changes, so a pointer from here
    // must not be kept across such a change.
    static TVUI::DragValue* valueBox (Control& c)
    {
        for (auto* child : c.slider.getChildren())
            if (auto* box = dynamic_cast<TVUI::DragValue*> (child))
                return box;

        return nullptr;
    }

    /** A drag on the value box from its middle by (dx, dy), in steps, then the release. */
    static void drag (TVUI::DragValue& box, std::vector<juce::Point<float>> path, bool shift = false)
    {
        const juce::Point<float> start (20.0f, 10.0f);
        const auto mods = shift ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier)
                                : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        box.mouseDown (mouseEvent (box, start, start, mods));

        // Offsets count from the press point, not from the previous step: the path (1, 0), (2, 0)
        // ends 2 px away, not 3.
        for (auto offset : path)
            box.mouseDrag (mouseEvent (box, start + offset, start, mods));

        // The release happens at the last offset; an empty path releases at the start, which makes
        // a plain click.
        box.mouseUp (mouseEvent (box, start + (path.empty() ? juce::Point<float>() : path.back()), start, mods));
    }

    // Reads the processor's value rather than the widget's, so an expectation on it shows that the
    // widget's change got through.
    float parameter (size_t row) { return processor->readRigSnapshot()[row]; }

    void set (std::string_view id, float value)
    {
        processor->setParameterFromTable ((size_t) Frame::findParameterIndex (parameterTable, id), value);
    }
};

juce::Colour pixel (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }

// Each channel may differ by the tolerance on its own, and alpha is not compared. With the default
// 3, reds of 65 and 68 match while 65 and 69 do not.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
}

TEST (TvuiTheme, SetsItsColoursAndLeavesTheRestToJuce)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TVUI::Theme theme;
    juce::LookAndFeel_V4 plain;

    const std::vector<std::pair<int, juce::uint32>> colours {
        { juce::Label::textColourId, 0xffedf2f4 },
        { juce::Slider::textBoxTextColourId, 0xffedf2f4 },
        { juce::Slider::textBoxBackgroundColourId, 0xff191e23 },
        { juce::Slider::textBoxOutlineColourId, 0xff687079 },
        { juce::Slider::rotarySliderFillColourId, 0xff72dfc4 },
        { juce::ComboBox::textColourId, 0xffedf2f4 },
        { juce::PopupMenu::backgroundColourId, 0xff20242a },
        { juce::PopupMenu::textColourId, 0xffedf2f4 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4c9482 }, // teal with each channel times 1/1.5, truncated
        { juce::ScrollBar::thumbColourId, 0xff59636b },
    };

    for (const auto& [id, argb] : colours)
        EXPECT_EQ (theme.findColour (id).getARGB(), argb) << std::hex << id;

    // An id the theme does not set must still give the stock LookAndFeel_V4 colour.
    EXPECT_EQ (theme.findColour (juce::ListBox::backgroundColourId), plain.findColour (juce::ListBox::backgroundColourId));
    EXPECT_EQ (TVUI::Theme::buttonBase (false, false, false).getARGB(), 0xff30363du);
    // The order of the two steps matters, because brighter and darker by the same amount do not
    // cancel: a red of 114 goes to 129 and then to 115.
    EXPECT_EQ (TVUI::Theme::buttonBase (true, true, true), TVUI::accentTeal.brighter (0.12f).darker (0.12f));
}

TEST (TvuiTheme, DrawsTheSwitchAndTheKnobsArcAsTheStateSays)
{
    ControlRig rig;
    auto& bright = rig.make (Row::bright);
    bright.setLookAndFeel (&rig.theme);
    bright.setBounds (0, 0, 100, 55);
    auto& toggle = bright.toggle;
    // The pixels below are sampled at y = 15, the middle of a 30 px high toggle; at another height
    // they would test the wrong places.
    ASSERT_EQ (toggle.getHeight(), 30);

    // Off: grey track under the knob's right; on: teal track left of the knob, knob to the right.
    rig.set ("bright", 0.0f);
    auto off = picture (toggle);
    EXPECT_TRUE (near (pixel (off, 40, 15), juce::Colour (0xff41494f)));
    EXPECT_TRUE (near (pixel (off, 14, 15), juce::Colour (0xffdce7e7)));

    // Only the button's state changes here, without notification, since just the drawing is under
    // test.
    toggle.setToggleState (true, juce::dontSendNotification);
    auto on = picture (toggle);
    EXPECT_TRUE (near (pixel (on, 12, 15), TVUI::accentTeal));
    EXPECT_TRUE (near (pixel (on, 36, 15), juce::Colour (0xffdce7e7)));

    // The rig's destructor detaches sliders only, so the theme set on the whole control is taken
    // off here.
    bright.setLookAndFeel (nullptr);

    // A knob at its maximum: the value arc passes the top of the dial; disabled it is drawn at 0.3
    // alpha over the grey arc behind it.
    auto& drive = rig.make (Row::pedalDrive);
    drive.setKind (TVUI::knob);
    drive.setBounds (0, 0, 150, 198);
    drive.slider.setValue (10.0);
    const auto layout = rig.theme.getSliderLayout (drive.slider).sliderBounds;
    // The dial's diameter is the shorter side less 12, but at least 12. A 150 x 120 area gives
    // 108, so the sampled point lies 54 px above the centre.
    const auto size = std::max (12, std::min (layout.getWidth(), layout.getHeight()) - 12);
    const auto cx = layout.getX() + layout.getWidth() / 2, top = layout.getY() + layout.getHeight() / 2 - size / 2;

    EXPECT_TRUE (near (pixel (picture (drive.slider), cx, top), TVUI::accentTeal, 6));
    drive.slider.setEnabled (false);
    const auto dimmed = pixel (picture (drive.slider), cx, top);
    // Teal at 0.3 alpha over an opaque grey equals the colour three tenths of the way from the
    // grey to teal, apart from rounding.
    EXPECT_TRUE (near (dimmed, juce::Colour (0xff424a51).interpolatedWith (TVUI::accentTeal, 0.3f), 6)) << dimmed.toString();
}

TEST (TvuiControl, EachRowGetsTheWidgetItsDataAsksFor)
{
    ControlRig rig;

    for (size_t row = 0; row < numParameters; ++row)
    {
        auto& c = rig.make (row);
        const auto& definition = parameterRows[row].definition;
        // The order decides: the named rows come first, so their number of choices has no say. Of
        // the rest, more than two choices give a drop-down, two a toggle, and fewer a fader.
        const auto expected = row == Row::pedalStyle                         ? TVUI::segmentedColumn
                              : row == Row::live || row == Row::offline    ? TVUI::segmentedRow
                              : row == Row::supply || definition.choices.size() > 2 ? TVUI::choice
                              : definition.choices.size() == 2                    ? TVUI::toggle
                                                                            : TVUI::fader;
        SCOPED_TRACE (definition.id.data());
        EXPECT_EQ (c.getKind(), expected);
        EXPECT_EQ (c.getName(), juce::String (definition.name.data(), definition.name.size()));
        EXPECT_EQ (c.label.getText(), c.getName());

        // Exactly one widget is a child, and only it is bound.
        EXPECT_EQ (c.slider.getParentComponent() == &c, expected == TVUI::fader);
        EXPECT_EQ (c.choiceBox.getParentComponent() == &c, expected == TVUI::choice);
        EXPECT_EQ (c.toggle.getParentComponent() == &c, expected == TVUI::toggle);
        EXPECT_EQ (c.segments[0].getParentComponent() == &c, Control::hasSegments ((int) row));
        // A segmented row expects all three attachments to be null; its clicks reach the parameter
        // another way, which the segment test below covers.
        EXPECT_EQ (c.sliderAttachment != nullptr, expected == TVUI::fader);
        EXPECT_EQ (c.comboBoxAttachment != nullptr, expected == TVUI::choice);
        EXPECT_EQ (c.buttonAttachment != nullptr, expected == TVUI::toggle);

        if (expected == TVUI::choice)
            EXPECT_EQ (c.choiceBox.getNumItems(), (int) definition.choices.size());

        if (expected == TVUI::fader)
            EXPECT_TRUE (c.slider.getTooltip().endsWith ("Double-click knob/fader to reset."));
    }

    auto& supply = rig.make (Row::supply);
    EXPECT_EQ (supply.choiceBox.getItemText (1), "Soft");
    auto& live = rig.make (Row::live);
    EXPECT_EQ (live.segments[3].getButtonText(), "8x");
    // The button text alone does not tell which row it belongs to, so the name and the tooltip
    // carry the row's name too.
    EXPECT_EQ (live.segments[3].getName(), "Live 8x");
    EXPECT_EQ (live.segments[3].getTooltip(), "Live: 8x");
}

TEST (TvuiControl, ASegmentClickIsOneGestureSettingItsIndex)
{
    ControlRig rig;

    for (const auto row : { Row::live, Row::offline, Row::pedalStyle })
    {
        auto& c = rig.make (row);
        c.setBounds (0, 0, 292, 218);

        for (int i = 0; i < Control::numSegments; ++i)
        {
            SCOPED_TRACE (juce::String (parameterRows[row].definition.id.data()) + " " + juce::String (i));
            // A new log for each click, so the counts below belong to that click alone.
            ParameterLog log (*rig.processor);
            click (c.segments[(size_t) i]);

            EXPECT_EQ (rig.parameter (row), (float) i);
            EXPECT_EQ (log.begun[(int) row], 1);
            EXPECT_EQ (log.ended[(int) row], 1);
            // One begin plus one end; a total of 2 also rules out a gesture on any other
            // parameter.
            EXPECT_EQ (log.totalGestures(), 2);
            EXPECT_FALSE (c.segments[(size_t) i].getToggleState()); // the editor's timer shows the state
        }
    }
}

TEST (TvuiControl, WideRangesPutTheirGeometricMiddleAtTheSlidersMiddle)
{
    ControlRig rig;

    for (size_t row = 0; row < numParameters; ++row)
    {
        const auto& definition = parameterRows[row].definition;

        // Rows with choices have no bound slider to measure.
        if (! definition.choices.empty())
            continue;

        auto& c = rig.make (row);
        const auto middle = c.slider.proportionOfLengthToValue (0.5);
        const auto* parameter = rig.processor->core.parameter (row);
        // Above a maximum of 500 the middle is the geometric mean: 20 to 20000 would put about 632
        // there, where a linear scale has 10010. The other rows follow the parameter's own range
        // at 0.5.
        const auto expected = definition.maximum > 500.0f ? std::sqrt ((double) definition.minimum * definition.maximum)
                                                    : (double) parameter->getNormalisableRange().convertFrom0to1 (0.5f);
        // The fixed part of the tolerance keeps it above zero when the expected middle is 0, as in
        // a range symmetric about zero.
        EXPECT_NEAR (middle, expected, std::abs (expected) * 1.0e-4 + 1.0e-6) << definition.id.data();

        // The slider still writes the parameter in its own values.
        c.slider.setValue (c.slider.proportionOfLengthToValue (0.25), juce::sendNotificationSync);
        // The value was sent synchronously, so the parameter can be read at once. The tolerance is
        // a thousandth of the range, 0.01 for 0 to 10.
        EXPECT_NEAR (rig.parameter (row), c.slider.getValue(), 1.0e-3 * (definition.maximum - definition.minimum)) << definition.id.data();
    }
}

TEST (TvuiControl, KindsPlaceCaptionWidgetAndValueBox)
{
    ControlRig rig;

    auto& style = rig.make (Row::pedalStyle);
    style.setBounds (28, 728, 190, 218);
    // Child bounds are relative to the control, so its own position of (28, 728) does not show up
    // here.
    EXPECT_EQ (style.label.getBounds(), juce::Rectangle<int> (0, 0, 190, 25));

    // The caption takes 25 of 218 px and leaves 193. Integer division gives a pitch of 48, so the
    // segments start at 25, 73, 121 and 169, each 43 high with a 5 px gap.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (style.segments[(size_t) i].getBounds(), juce::Rectangle<int> (0, 25 + i * 193 / 4, 190, 193 / 4 - 5));

    auto& live = rig.make (Row::live);
    live.setBounds (0, 0, 292, 35);
    EXPECT_EQ (live.label.getBounds(), juce::Rectangle<int> (0, 0, 60, 35));
    // Beside a 60 px caption 232 px remain, 58 for each segment: the third starts at 60 + 116 =
    // 176 and is 57 wide, leaving a 1 px gap.
    EXPECT_EQ (live.segments[2].getBounds(), juce::Rectangle<int> (60 + 2 * 232 / 4, 0, 232 / 4 - 1, 35));

    auto& gate = rig.make (Row::gateBypass);
    gate.setKind (TVUI::sideToggle);
    gate.setBounds (28, 53, 190, 30);
    EXPECT_EQ (gate.label.getBounds(), juce::Rectangle<int> (0, 0, 98, 30));
    EXPECT_EQ (gate.toggle.getBounds(), juce::Rectangle<int> (98, 0, 92, 30));

    auto& topology = rig.make (Row::topology);
    topology.setKind (TVUI::wideChoice);
    topology.setBounds (0, 0, 400, 36);
    EXPECT_EQ (topology.label.getBounds(), juce::Rectangle<int> (0, 0, 100, 36));
    // The box takes the 300 px right of the caption and is inset by 2 px above and below, so 36
    // becomes 32.
    EXPECT_EQ (topology.choiceBox.getBounds(), juce::Rectangle<int> (100, 2, 300, 32));

    auto& threshold = rig.make (Row::gateThreshold);
    threshold.setKind (TVUI::valueWithSideLabel);
    threshold.setBounds (228, 49, 220, 36);
    EXPECT_EQ (threshold.label.getBounds(), juce::Rectangle<int> (0, 0, 64, 36));
    EXPECT_EQ (threshold.slider.getBounds(), juce::Rectangle<int> (64, 0, 156, 36));
    ASSERT_NE (ControlRig::valueBox (threshold), nullptr);
    EXPECT_EQ (ControlRig::valueBox (threshold)->getBounds(), threshold.slider.getLocalBounds()); // the box fills the slider

    auto& anchor = rig.make (Row::lowHz);
    anchor.setKind (TVUI::valueOnly);
    anchor.setBounds (0, 0, 100, 32);
    EXPECT_FALSE (anchor.label.isVisible());
    EXPECT_EQ (anchor.slider.getBounds(), anchor.getLocalBounds());

    auto& drive = rig.make (Row::pedalDrive);
    drive.setKind (TVUI::knob);
    EXPECT_EQ (drive.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (drive.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (drive.slider.getTextBoxWidth(), 84);
    EXPECT_EQ (drive.label.getJustificationType(), juce::Justification (juce::Justification::centred));
    // The same control changes from knob to fader, so setKind has to replace the slider style and
    // text box size left by the earlier kind.
    drive.setKind (TVUI::verticalFader);
    EXPECT_EQ (drive.slider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (drive.slider.getTextBoxWidth(), 70);
    EXPECT_EQ (drive.slider.getTextBoxHeight(), 29);
}

TEST (TvuiDragValue, TypesOnDoubleClickOnlyAndDrawsInTheSlider)
{
    ControlRig rig;
    auto& c = rig.make (Row::pedalLevel);
    auto* box = ControlRig::valueBox (c);
    ASSERT_NE (box, nullptr);
    EXPECT_FALSE (box->isEditableOnSingleClick());
    EXPECT_TRUE (box->isEditableOnDoubleClick());
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
    EXPECT_EQ (box->getText(), "0.0");

    // JUCE's Slider sets its box's editability again when it is enabled or disabled, and a plain
    // setEditable (true) would allow typing on a single click. The box has to keep its
    // double-click rule through this.
    c.slider.setEnabled (false);
    c.slider.setEnabled (true);
    EXPECT_FALSE (box->isEditableOnSingleClick());
    EXPECT_TRUE (box->isEditableOnDoubleClick());

    // A typed value reaches the parameter through the parameter's own text parsing, as one gesture.
    ParameterLog log (*rig.processor);
    box->showEditor();
    ASSERT_NE (box->getCurrentTextEditor(), nullptr);
    box->getCurrentTextEditor()->setText ("6.5", false);
    // False means do not discard: closing the editor commits the typed text.
    box->hideEditor (false);
    EXPECT_FLOAT_EQ (rig.parameter (Row::pedalLevel), 6.5f);
    EXPECT_EQ (log.begun[(int) Row::pedalLevel], 1);
    EXPECT_EQ (log.ended[(int) Row::pedalLevel], 1);
}

TEST (TvuiDragValue, DragsFromTheThirdPixelAsOneGestureClampedAndFine)
{
    ControlRig rig;
    auto& c = rig.make (Row::pedalDrive); // 0..10, default 2
    auto* box = ControlRig::valueBox (c);
    ASSERT_NE (box, nullptr);
    const auto row = (int) Row::pedalDrive;

    struct Case
    {
        const char* what;
        std::vector<juce::Point<float>> path;
        bool shift;
        float expected;
        int gestures;
    };

    // A pixel is worth 1/400 of the range, here 0.025, and the net distance is right plus up. So 3
    // px give 2 + 0.075, 40 px up give 3, and 40 px with Shift give 2.1. Moving up-left by equal
    // amounts nets zero yet still opens a gesture, because the pointer has passed the threshold.
    const std::vector<Case> cases {
        { "2 px change nothing", { { 1, 0 }, { 2, 0 } }, false, 2.0f, 0 },
        { "the third pixel applies the whole distance", { { 2, 0 }, { 3, 0 } }, false, 2.075f, 1 },
        { "up counts like right", { { 0, -40 } }, false, 3.0f, 1 },
        { "up-left by equal amounts stays", { { -10, -10 }, { -30, -30 } }, false, 2.0f, 1 },
        { "Shift is ten times finer", { { 40, 0 } }, true, 2.1f, 1 },
        { "beyond the top end clamps", { { 100, 0 }, { 2000, 0 } }, false, 10.0f, 1 },
        { "beyond the bottom end clamps", { { 0, 2000 } }, false, 0.0f, 1 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        rig.set ("pedalDrive", 2.0f);
        // The slider is put at 2 directly as well, so the drag starts there whether or not the
        // parameter's change has reached it.
        c.slider.setValue (2.0, juce::dontSendNotification);
        // Created after the reset to 2, so that only the drag is counted.
        ParameterLog log (*rig.processor);
        ControlRig::drag (*box, test.path, test.shift);

        EXPECT_NEAR (rig.parameter (Row::pedalDrive), test.expected, 1.0e-4f);
        EXPECT_EQ (log.begun[row], test.gestures);
        EXPECT_EQ (log.ended[row], test.gestures);
        EXPECT_FALSE (box->isDragging());
    }

    // A disabled slider's box ignores drags.
    rig.set ("pedalDrive", 2.0f);
    c.slider.setEnabled (false);
    ParameterLog log (*rig.processor);
    ControlRig::drag (*box, { { 50, 0 } });
    // An exact comparison is right here, since nothing may have written the parameter.
    EXPECT_EQ (rig.parameter (Row::pedalDrive), 2.0f);
    EXPECT_EQ (log.totalGestures(), 0);
}

TEST (TvuiDragValue, ABoxDestroyedMidDragClosesItsGesture)
{
    ControlRig rig;
    auto& c = rig.make (Row::pedalTone);
    auto* box = ControlRig::valueBox (c);
    ASSERT_NE (box, nullptr);
    ParameterLog log (*rig.processor);
    const juce::Point<float> start (10, 10);
    box->mouseDown (mouseEvent (*box, start, start));
    // 20 px is past the drag threshold, so the gesture is open when the box goes away.
    box->mouseDrag (mouseEvent (*box, start + juce::Point<float> (20, 0), start));
    ASSERT_TRUE (box->isDragging());

    // From here on the box pointer is dangling and must not be used; the checks read only the log.
    // No mouseUp was sent, so the one end counted must come from the box's destruction.
    rig.made.back()->slider.setLookAndFeel (nullptr); // the slider replaces its box
    EXPECT_EQ (log.begun[(int) Row::pedalTone], 1);
    EXPECT_EQ (log.ended[(int) Row::pedalTone], 1);
}
