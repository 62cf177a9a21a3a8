// Calling into Python. Use these and not nanobind's call operator: any Python code may give up the GIL, and
// only these survive the interpreter exiting meanwhile.
#pragma once

#include <span>

#include "python/convert.h"

namespace kivrel::python {

/// A value, converted, or with `keyword` a named one.
struct Argument {
    nb::object value;
    const char* name = nullptr;
};

/// Keyword arguments come last, as in Python.
Argument keyword(const char* name, const auto& value) { return {to_python(value), name}; }

nb::object call_with(nb::handle callable, std::span<const Argument> arguments);

template <class... Values>
nb::object call(nb::handle callable, const Values&... values) {
    [[maybe_unused]] const auto argument = []<class Value>(const Value& value) {
        if constexpr (std::same_as<Value, Argument>) {
            return value;
        } else {
            return Argument{to_python(value)};
        }
    };
    return call_with(callable, std::array<Argument, sizeof...(Values)>{argument(values)...});
}

nb::object call_method(nb::handle object, const char* name, const auto&... values) {
    return call(object.attr(interned(name)), values...);
}

/// The module by its dotted name, imported if need be.
nb::object import_module(const char* name);

/// Nothing when there is no such attribute; any other error of the read is raised.
std::optional<nb::object> find_attribute(nb::handle object, const char* name);

/// `convert(getattr(object, name, None) or 0)`: a value that is missing or false gives zero.
auto attribute_or_zero(nb::handle object, const char* name, auto convert) {
    const std::optional<nb::object> value = find_attribute(object, name);
    return value && as_bool(*value) ? convert(*value) : decltype(convert(object)){};
}

}  // namespace kivrel::python
