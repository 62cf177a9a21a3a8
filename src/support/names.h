// The texts by which the host knows the values of an enum.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kivrel {

/// An enum numbered from zero, beside which `names(Enum)` returns an array of its texts in the same order.
template <class Enum>
concept NamedEnum = std::is_enum_v<Enum> && requires(Enum value) { names(value); };

template <NamedEnum Enum>
constexpr std::string_view name_of(Enum value) {
    return names(value)[static_cast<std::size_t>(value)];
}

/// The empty text for no value.
template <NamedEnum Enum>
constexpr std::string_view name_of(std::optional<Enum> value) {
    return value ? name_of(*value) : std::string_view{};
}

/// The value whose text is exactly `name`.
template <NamedEnum Enum>
constexpr std::optional<Enum> named(std::string_view name) {
    const auto table = names(Enum{});
    for (std::size_t index = 0; index < table.size(); ++index) {
        if (table[index] == name) return static_cast<Enum>(index);
    }
    return std::nullopt;
}

}  // namespace kivrel
