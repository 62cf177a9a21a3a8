// Reading the maps and tuples that the model runtimes hand over.
#pragma once

#include <fmt/format.h>

#include <algorithm>

#include "python/call.h"
#include "support/errors.h"

namespace kivrel::python {

/// `map.get(key, fallback)`
nb::object entry_or(nb::handle map, const char* key, const auto& fallback) {
    return call_method(map, "get", key, fallback);
}

/// `map.get(key)`
inline nb::object entry_or_none(nb::handle map, const char* key) { return call_method(map, "get", key); }

/// `map.get(key) or fallback`
nb::object true_entry_or(nb::handle map, const char* key, const auto& fallback) {
    nb::object value = entry_or_none(map, key);
    return as_bool(value) ? value : to_python(fallback);
}

/// `dict(map)`
inline nb::dict copy_map(nb::handle map) { return nb::borrow<nb::dict>(call(nb::handle(&PyDict_Type), map)); }

/// The items of an iterable that must have exactly `count`.
template <std::size_t count>
std::array<nb::object, count> unpack(nb::handle iterable) {
    auto items = from_python<std::vector<nb::object>>(iterable);
    if (items.size() != count) throw ValueError(fmt::format("expected {} values, got {}", count, items.size()));
    std::array<nb::object, count> values;
    std::ranges::move(items, values.begin());
    return values;
}

}  // namespace kivrel::python
