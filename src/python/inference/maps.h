// Reading the maps and tuples that the model runtimes hand over.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "python/call.h"
#include "support/errors.h"

namespace kivrel::python {

/// The entry of a plain dict, read as `dict.get` does but without the method's lookup; a subclass may have its own.
inline std::optional<nb::object> plain_dict_entry(nb::handle map, const char* key) {
    PyObject* value = nullptr;
    const int found = parked_at_exit([&] { return PyDict_GetItemRef(map.ptr(), interned(key).ptr(), &value); });
    if (found < 0) throw nb::python_error();
    return found ? std::optional(nb::steal(value)) : std::nullopt;
}

/// `map.get(key, fallback)`
nb::object entry_or(nb::handle map, const char* key, const auto& fallback) {
    if (!PyDict_CheckExact(map.ptr())) return call_method(map, "get", key, fallback);
    std::optional<nb::object> value = plain_dict_entry(map, key);
    return value ? *std::move(value) : to_python(fallback);
}

/// `map.get(key)`
inline nb::object entry_or_none(nb::handle map, const char* key) { return entry_or(map, key, nb::none()); }

/// `map.get(key) or fallback`
nb::object true_entry_or(nb::handle map, const char* key, const auto& fallback) {
    nb::object value = entry_or_none(map, key);
    return as_bool(value) ? value : to_python(fallback);
}

/// `dict(map)`
inline nb::dict copy_map(nb::handle map) {
    if (PyDict_CheckExact(map.ptr())) return nb::steal<nb::dict>(checked(PyDict_Copy(map.ptr())).release());
    return nb::borrow<nb::dict>(call(nb::handle(&PyDict_Type), map));
}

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
