#pragma once

#include "chronotone/model/RegionSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <string_view>

namespace Chronotone
{

/** The instance's own host parameters, before the 30 region settings. */
namespace ParameterId
{
    inline constexpr std::string_view araRender = "prototype.araRender";
    inline constexpr std::string_view midiChannel = "midi.channel";
    inline constexpr std::string_view captureEnabled = "capture.enabled";
    inline constexpr std::string_view bypass = "bypass";
}

inline constexpr std::array<std::string_view, 4> hostParameterIds {
    ParameterId::araRender, ParameterId::midiChannel, ParameterId::captureEnabled, ParameterId::bypass
};

inline constexpr int numHostParameters = (int) hostParameterIds.size();
inline constexpr int numParameters = numHostParameters + numRegionSettings;

/** Layout positions of the four host parameters; region row r sits at numHostParameters + r. */
namespace ParameterIndex
{
    inline constexpr int araRender = 0;
    inline constexpr int midiChannel = 1;
    inline constexpr int captureEnabled = 2;
    inline constexpr int bypass = 3;
}

/** The identifier of the parameter at a layout position. */
constexpr std::string_view parameterIdAt (int index) noexcept
{
    return index < numHostParameters ? hostParameterIds[(size_t) index]
                                     : regionSettingRows[(size_t) (index - numHostParameters)].id;
}

/** The 34 host parameters in layout order: the four instance parameters, then one per region
    setting row (a choice for rows with choices, else a float over the row's range); only
    "midi.channel" and "capture.enabled" are automatable. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The saved state's root (the parameter tree's type). */
inline const juce::Identifier stateType { "ChronotonePrototype" };

} // namespace Chronotone
