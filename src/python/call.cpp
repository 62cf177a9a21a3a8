#include "python/call.h"

#include <vector>

namespace kivrel::python {

nb::object call_with(nb::handle callable, std::span<const Argument> arguments) {
    std::vector<PyObject*> values;
    std::vector<const char*> names;
    values.reserve(arguments.size());
    for (const Argument& argument : arguments) {
        values.push_back(argument.value.ptr());
        if (argument.name) names.push_back(argument.name);
    }
    const nb::object keywords = names.empty() ? nb::object() : to_tuple(names);
    return checked(parked_at_exit([&] {
        return PyObject_Vectorcall(callable.ptr(), values.data(), values.size() - names.size(), keywords.ptr());
    }));
}

nb::object import_module(const char* name) {
    // The import machinery takes microseconds even for a loaded module, and records look theirs up each time.
    const nb::object dotted_name = to_python(name);
    return checked(parked_at_exit([&] {
        PyObject* loaded = PyImport_GetModule(dotted_name.ptr());
        return loaded || PyErr_Occurred() ? loaded : PyImport_Import(dotted_name.ptr());
    }));
}

std::optional<nb::object> find_attribute(nb::handle object, const char* name) {
    PyObject* value = nullptr;
    if (parked_at_exit([&] { return PyObject_GetOptionalAttrString(object.ptr(), name, &value); }) == 0) {
        return std::nullopt;
    }
    return checked(value);
}

}  // namespace kivrel::python
