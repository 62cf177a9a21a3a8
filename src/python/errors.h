// The one place where a C++ exception becomes a Python one.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "python/gil.h"

namespace kivrel::python {

/// Throws a Python exception, as in `raise(PyExc_TypeError, "...")`.
[[noreturn]] void raise(nb::handle type, std::string_view message);

/// The same, `message` followed by `name`: a str kept as Python holds it, as a file's name that UTF-8 cannot carry
/// must be.
[[noreturn]] void raise(nb::handle type, std::string_view message, nb::handle name);

/// Takes over the result of a C-API call, or throws the error that it set.
nb::object checked(PyObject* result);

/// An exception that came from Python is returned as the same object. One thrown with
/// `std::throw_with_nested` gets the nested one as its `__cause__`.
nb::object python_exception(const std::exception_ptr& error);

/// What `str()` gives for that exception.
std::string error_text(const std::exception_ptr& error);

/// Whether the failure is a `KeyboardInterrupt`.
bool is_interrupt(const std::exception_ptr& error);

/// For a failure where nothing can take the exception: it goes to `sys.unraisablehook`, with `context` named.
void report_unraisable(const std::exception_ptr& error, nb::handle context);

}  // namespace kivrel::python
