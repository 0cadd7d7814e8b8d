/*
 * Builds a component from the factory's class id, finds its edit controller, and answers
 * parameter, text and program queries by calling that controller directly. The constructor either
 * leaves a usable controller or throws, so the query methods use it without a null check. The
 * controller can be the component object itself or a second object, and separateController records
 * which, because that decides who is initialised, connected and terminated. The destructor undoes
 * the set-up in the opposite order: disconnect, terminate, release.
 */
#include "ControllerProbe.h"

#include "Arguments.h"

ControllerProbe::ControllerProbe (const ModuleLibrary& library, const FactoryClass& audioModule)
{
    host = ComPtr<Vst::IHostApplication>::adopt (new Vst::HostApplication());

    // Starts as zeros because the copy below takes at most 16 bytes: 32 hex digits fill the id,
    // fewer leave zeros at the end, and further ones are ignored.
    Steinberg::TUID cid {};
    juce::MemoryBlock cidBytes;
    cidBytes.loadFromHexString (audioModule.cid);
    std::memcpy (cid, cidBytes.getData(), juce::jmin ((size_t) 16, cidBytes.getSize()));

    component = library.create<Vst::IComponent> (cid);

    if (! component || component->initialize (host.get()) != Steinberg::kResultOk)
        throw CommandFailure ("the factory cannot create and initialise the audio module class");

    // When the component also implements the controller interface, both pointers refer to one
    // object that is already initialised, so the block below must not run for it.
    controller = ComPtr<Vst::IEditController>::queryFrom (component.get());

    if (! controller)
    {
        Steinberg::TUID controllerCid {};

        if (component->getControllerClassId (controllerCid) != Steinberg::kResultOk)
            throw CommandFailure ("the component names no edit controller class");

        controller = library.create<Vst::IEditController> (controllerCid);

        if (! controller || controller->initialize (host.get()) != Steinberg::kResultOk)
            throw CommandFailure ("the factory cannot create and initialise the edit controller");

        separateController = true;
        // Connection points are optional. Both sides must offer one, otherwise the pair stays
        // unconnected and the destructor skips the disconnect too.
        componentConnection = ComPtr<Vst::IConnectionPoint>::queryFrom (component.get());
        controllerConnection = ComPtr<Vst::IConnectionPoint>::queryFrom (controller.get());

        if (componentConnection && controllerConnection)
        {
            componentConnection->connect (controllerConnection.get());
            controllerConnection->connect (componentConnection.get());
        }
    }

    Steinberg::MemoryStream stream;

    if (component->getState (&stream) == Steinberg::kResultOk)
    {
        // Writing the state leaves the stream position at its end; without the rewind the
        // controller would read nothing. If getState() fails, the controller simply keeps its own
        // initial values.
        stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&stream);
    }
}

ControllerProbe::~ControllerProbe()
{
    // Both sides must let go of each other while they are still initialised, so this comes before
    // any terminate().
    if (componentConnection && controllerConnection)
    {
        componentConnection->disconnect (controllerConnection.get());
        controllerConnection->disconnect (componentConnection.get());
    }

    componentConnection = nullptr;
    controllerConnection = nullptr;

    // A controller that was queried from the component is the same object, and the component's
    // terminate() below already covers it; calling it here too would terminate that object twice.
    if (controller && separateController)
        controller->terminate();

    if (component)
        component->terminate();

    controller = nullptr;
    component = nullptr;
}

int ControllerProbe::getParameterCount() const
{
    return (int) controller->getParameterCount();
}

std::optional<Vst::ParameterInfo> ControllerProbe::findParameter (Vst::ParamID id) const
{
    // Parameter ids are arbitrary numbers rather than indices, so this scans linearly. An index
    // whose info cannot be read is skipped.
    for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};

        if (controller->getParameterInfo (i, info) == Steinberg::kResultOk && info.id == id)
            return info;
    }

    return std::nullopt;
}

bool ControllerProbe::convertsPlainValues (Vst::ParamID id) const
{
    // The ends alone would miss a curve that runs from 0 to 1. A squared mapping passes at 0 and 1
    // but turns 0.25 into 0.0625, so the third test finds it.
    return ! juce::exactlyEqual (toPlain (id, 0.0), 0.0) || ! juce::exactlyEqual (toPlain (id, 1.0), 1.0)
        || ! juce::exactlyEqual (toPlain (id, 0.25), 0.25);
}

double ControllerProbe::toPlain (Vst::ParamID id, double normalised) const
{
    return controller->normalizedParamToPlain (id, normalised);
}

double ControllerProbe::toNormalised (Vst::ParamID id, double plain) const
{
    return controller->plainParamToNormalized (id, plain);
}

juce::String ControllerProbe::getText (Vst::ParamID id, double normalised) const
{
    Vst::String128 text {};
    // A refusal by the controller comes back as an empty string, which callers cannot tell from a
    // parameter whose text is empty.
    return controller->getParamStringByValue (id, normalised, text) == Steinberg::kResultOk ? toString (text) : juce::String();
}

std::optional<double> ControllerProbe::parseText (Vst::ParamID id, const juce::String& text) const
{
    Vst::String128 utf16 {};
    const auto chars = text.toUTF16();
    // At most 127 units go into the 128-element array, so the last element keeps its zero and ends
    // the string.
    std::copy_n (reinterpret_cast<const Vst::TChar*> (chars.getAddress()),
                 juce::jmin ((size_t) 127, chars.lengthUpTo (127)), utf16);

    Vst::ParamValue value = 0.0;

    if (controller->getParamValueByString (id, utf16, value) == Steinberg::kResultOk)
        return value;

    return std::nullopt;
}

juce::StringArray ControllerProbe::getProgramNames() const
{
    juce::StringArray names;
    const auto units = ComPtr<Vst::IUnitInfo>::queryFrom (controller.get());

    if (! units)
        return names;

    // Programs of all lists are joined into one flat array. Unreadable lists and names are left
    // out, so a position in the result need not equal the program's index.
    for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Vst::ProgramListInfo info {};

        if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
            continue;

        for (Steinberg::int32 i = 0; i < info.programCount; ++i)
        {
            Vst::String128 name {};

            if (units->getProgramName (info.id, i, name) == Steinberg::kResultOk)
                names.add (toString (name));
        }
    }

    return names;
}
