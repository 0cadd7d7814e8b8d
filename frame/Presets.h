#pragma once

#include <array>
#include <string_view>

namespace Frame
{

/** One built-in preset: its name and one value per identifier of its table. */
template <size_t NumValues>
struct Preset
{
    std::string_view name;
    std::array<float, NumValues> values;
};

/** An effect's built-in presets: the parameters they write, in writing order, and the presets.
    The processor applies them; the bypass parameter is never among the identifiers. */
template <size_t NumValues, size_t NumPresets>
struct PresetTable
{
    std::array<std::string_view, NumValues> ids;
    std::array<Preset<NumValues>, NumPresets> presets;

    static constexpr size_t size() noexcept { return NumPresets; }

    constexpr bool writes (std::string_view id) const noexcept
    {
        for (const auto& written : ids)
            if (written == id)
                return true;

        return false;
    }
};

} // namespace Frame
