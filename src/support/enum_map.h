// One value for each value of an enum.
#pragma once

#include <array>
#include <cstddef>

#include "support/names.h"

namespace kivrel {

/// Every value of the enum, in order.
template <NamedEnum Enum>
inline constexpr auto every = [] {
    std::array<Enum, names(Enum{}).size()> values{};
    for (std::size_t index = 0; index < values.size(); ++index) values[index] = static_cast<Enum>(index);
    return values;
}();

template <NamedEnum Enum, class Value>
struct EnumMap {
    std::array<Value, every<Enum>.size()> values{};

    constexpr Value& operator[](Enum key) { return values[static_cast<std::size_t>(key)]; }
    constexpr const Value& operator[](Enum key) const { return values[static_cast<std::size_t>(key)]; }
    bool operator==(const EnumMap&) const = default;
};

/// Calls `make` for every value of the enum, in order.
template <NamedEnum Enum>
constexpr auto map_every(auto make) {
    EnumMap<Enum, decltype(make(Enum{}))> map;
    for (const Enum key : every<Enum>) map[key] = make(key);
    return map;
}

}  // namespace kivrel
