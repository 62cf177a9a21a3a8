/*
 * Calls Python code, fills records, imports modules and reads optional attributes. Calls, imports
 * and attribute reads run inside `parked_at_exit`, and their results pass through `checked`, so
 * that a Python error leaves as an exception.
 */
#include "python/call.h"

#include <array>
#include <vector>

#include "python/record.h"

namespace kivrel::python {

nb::object call_with(nb::handle callable, std::span<const Argument> arguments) {
    // A call of a few arguments needs no allocation but for its keywords' names.
    constexpr std::size_t on_stack = 12;
    std::array<PyObject*, on_stack> few{};
    // Empty for up to 12 arguments, which then use `few`; a thirteenth moves them all here.
    std::vector<PyObject*> many(arguments.size() > on_stack ? arguments.size() : 0);
    PyObject** values = many.empty() ? few.data() : many.data();
    std::size_t named = 0;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        // Borrowed: `arguments` holds the references until the call returns.
        values[index] = arguments[index].value.ptr();
        if (arguments[index].name) ++named;
    }
    nb::object keywords;
    if (named > 0) {
        keywords = checked(PyTuple_New(static_cast<Py_ssize_t>(named)));
        for (std::size_t index = 0; index < named; ++index) {
            // The named ones are the last: of five arguments with two named, these are indexes 3
            // and 4.
            const char* name = arguments[arguments.size() - named + index].name;
            // The tuple takes over the reference, hence the `release`.
            PyTuple_SET_ITEM(keywords.ptr(), static_cast<Py_ssize_t>(index), interned(name).release().ptr());
        }
    }
    return checked(parked_at_exit(
        [&] { return PyObject_Vectorcall(callable.ptr(), values, arguments.size() - named, keywords.ptr()); }));
}

nb::object new_record(nb::handle type, std::span<const char* const> names, std::span<const nb::object> values) {
    auto* const record_type = reinterpret_cast<PyTypeObject*>(type.ptr());
    const nb::object none = nb::steal(PyTuple_New(0));
    // Calls `tp_new` directly, so the type's `__init__` does not run.
    const nb::object record = checked(record_type->tp_new(record_type, none.ptr(), nullptr));
    for (std::size_t index = 0; index < names.size(); ++index) {
        // Goes past a `__setattr__` of the class, so even a frozen dataclass can be filled.
        if (PyObject_GenericSetAttr(record.ptr(), interned(names[index]).ptr(), values[index].ptr()) < 0) {
            throw nb::python_error();
        }
    }
    return record;
}

nb::object import_module(const char* name) {
    // The import machinery takes microseconds even for a loaded module, and records look theirs up each time.
    const nb::object dotted_name = interned(name);
    return checked(parked_at_exit([&] {
        PyObject* loaded = PyImport_GetModule(dotted_name.ptr());
        // Null without an error means only that the module is not loaded yet.
        return loaded || PyErr_Occurred() ? loaded : PyImport_Import(dotted_name.ptr());
    }));
}

std::optional<nb::object> find_attribute(nb::handle object, const char* name) {
    PyObject* value = nullptr;
    const nb::object key = interned(name);
    if (parked_at_exit([&] { return PyObject_GetOptionalAttr(object.ptr(), key.ptr(), &value); }) == 0) {
        return std::nullopt;
    }
    // On an error `value` is still null, and `checked` raises it.
    return checked(value);
}

}  // namespace kivrel::python
