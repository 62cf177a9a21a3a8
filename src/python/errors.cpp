/*
 * Turns a stored C++ exception into a Python exception object, and holds the helpers that raise or
 * check for one. `python_exception` rethrows what it is given and the first handler that matches
 * builds the object, while the functions before it pick the type, the arguments and the cause.
 * Nested exceptions go through `python_exception` again, so a chain of them in C++ becomes a chain
 * in Python. `error_text`, `is_interrupt` and `report_unraisable` begin with that same conversion,
 * so they see the Python type and not the C++ one.
 */
#include "python/errors.h"

#include <new>
#include <optional>

#include "platform/process.h"
#include "presets/deployment_error.h"
#include "presets/exchange/errors.h"
#include "presets/exchange/exchange_error.h"
#include "presets/exchange/transport.h"
#include "presets/formats/schema.h"
#include "presets/uevr/error.h"
#include "python/call.h"
#include "python/json.h"
#include "python/path.h"
#include "support/errors.h"
#include "support/text.h"

namespace kivrel::python {
namespace {

nb::object with_cause(nb::object exception, const std::exception& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested && nested->nested_ptr()) {
        // PyException_SetCause steals the reference to the cause, so `release()` gives it up here;
        // keeping it as well would drop it twice.
        PyException_SetCause(exception.ptr(), python_exception(nested->nested_ptr()).release().ptr());
    }
    return exception;
}

nb::object translated(nb::handle type, const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    return with_cause(ours ? call(type, ours->message()) : call(type, error.what()), error);
}

/// OSError's constructor picks the subclass that belongs to the code.
nb::object os_error(const OsError& error) {
    const std::error_code code = error.code();
    // Without a code there is no errno to choose a subclass by, so the text goes in as the sole
    // argument.
    if (!code) return call(PyExc_OSError, error.what());
    const nb::object file = error.path().empty() ? nb::none() : path_string(error.path());
    if (code.category() == std::generic_category()) return call(PyExc_OSError, code.value(), code.message(), file);
    // A code from another category is first mapped to its errno, and the raw value follows as
    // `winerror`, which OSError ignores outside Windows. Access denied there is 5: it maps to 13,
    // EACCES, and gives a PermissionError.
    return call(PyExc_OSError, code.default_error_condition().value(), code.message(), file, code.value());
}

// The names are attributes of app.dav_client, so a rename there has to be matched here. A type
// that none of the tests recognises goes out as the plain WebDavError.
const char* webdav_error_name(const WebDavError& error) {
    if (dynamic_cast<const WebDavConfigurationError*>(&error)) return "WebDavConfigurationError";
    if (dynamic_cast<const WebDavPermissionError*>(&error)) return "WebDavPermissionError";
    if (dynamic_cast<const WebDavNotFoundError*>(&error)) return "WebDavNotFoundError";
    if (dynamic_cast<const WebDavConflictError*>(&error)) return "WebDavConflictError";
    if (dynamic_cast<const WebDavUncertainResultError*>(&error)) return "WebDavUncertainResultError";
    return "WebDavError";
}

/// The nested exception, if it is Python's own.
std::optional<nb::object> nested_python(const std::exception& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (!nested || !nested->nested_ptr()) return std::nullopt;
    try {
        // An exception_ptr does not tell its type, so it is rethrown and caught again to find out.
        std::rethrow_exception(nested->nested_ptr());
    } catch (const nb::python_error& raised) {
        return nb::borrow(raised.value());
    } catch (...) {
        return std::nullopt;
    }
}

/// An error that a Python client raised and C++ carried comes back as the very object.
nb::object webdav_error(const WebDavError& error) {
    const nb::object type = import_module("app.dav_client").attr(webdav_error_name(error));
    const std::optional<nb::object> original = nested_python(error);
    // The type must be identical, not merely a base. A WebDavConflictError around Python's own
    // WebDavConflictError returns that object, while one around a TimeoutError becomes a new
    // WebDavConflictError with the TimeoutError as its cause.
    if (original && original->type().is(type)) return *original;
    return translated(type, error);
}

/// A failure below HTTP stands for the error that the transport met, when there is one.
nb::object transport_failure(const Error& error) {
    // The nested error replaces this one instead of becoming its cause, so Python code can catch
    // it by its own type.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested && nested->nested_ptr()) return python_exception(nested->nested_ptr());
    return call(PyExc_OSError, error.message());
}

}  // namespace

void raise(nb::handle type, std::string_view message) {
    // The error has to be set before the throw, because the constructor of nb::python_error takes
    // it from the interpreter.
    PyErr_SetObject(type.ptr(), to_python(message).ptr());
    throw nb::python_error();
}

void raise(nb::handle type, std::string_view message, nb::handle name) {
    // `name` has to be a str: for anything else the concatenation fails, and its TypeError is
    // thrown in place of `type`.
    const nb::object text = checked(PyUnicode_Concat(to_python(message).ptr(), name.ptr()));
    PyErr_SetObject(type.ptr(), text.ptr());
    throw nb::python_error();
}

// `result` must be a new reference, since it is stolen; a borrowed one would be released once too
// often.
nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

nb::object python_exception(const std::exception_ptr& error) {
    // `error` must not be null. Handlers are tried from the top, so a derived type has to stand
    // above its bases, and std::exception comes last to take the rest as RuntimeError.
    try {
        std::rethrow_exception(error);
    } catch (const nb::python_error& raised) {
        return nb::borrow(raised.value());
    } catch (const ControllerPresetSchemaError& thrown) {
        return translated(import_module("app.preset_rules").attr("ControllerPresetSchemaError"), thrown);
    } catch (const UevrPresetError& thrown) {
        return translated(import_module("app.uevr_profiles").attr("UevrPresetError"), thrown);
    } catch (const WebDavError& thrown) {
        return webdav_error(thrown);
    } catch (const TransportFailure& thrown) {
        return transport_failure(thrown);
    } catch (const HttpStatusFailure& thrown) {
        return transport_failure(thrown);
    } catch (const DecodeError& thrown) {
        // The end of the range is exclusive: a bad byte at offset 7 is reported as 7 to 8.
        return call(PyExc_UnicodeDecodeError, "utf-8", Bytes{thrown.bytes()}, thrown.offset(), thrown.offset() + 1,
                    DecodeError::reason);
    } catch (const ValueError& thrown) {
        return translated(PyExc_ValueError, thrown);
    } catch (const OverflowError& thrown) {
        return translated(PyExc_OverflowError, thrown);
    } catch (const ControllerPresetScanCancelled& thrown) {
        return translated(import_module("app.preset_installer").attr("ControllerPresetScanCancelled"), thrown);
    } catch (const ControllerDeploymentError& thrown) {
        return translated(import_module("app.preset_installer").attr("ControllerDeploymentError"), thrown);
    } catch (const PermissionRefused& thrown) {
        return translated(PyExc_PermissionError, thrown);
    } catch (const OnlineControllerPresetError& thrown) {
        return translated(import_module("app.preset_exchange").attr("OnlineControllerPresetError"), thrown);
    } catch (const OsError& thrown) {
        return with_cause(os_error(thrown), thrown);
    } catch (const platform::ProcessTimeout& thrown) {
        const double seconds = std::chrono::duration<double>(thrown.time_limit()).count();
        return call(import_module("subprocess").attr("TimeoutExpired"), to_list(thrown.words()), seconds);
    } catch (const DivisionByZero& thrown) {
        return translated(PyExc_ZeroDivisionError, thrown);
    } catch (const std::bad_alloc&) {
        return call(PyExc_MemoryError);
    } catch (const std::exception& thrown) {
        return translated(PyExc_RuntimeError, thrown);
    }
}

std::string error_text(const std::exception_ptr& error) { return as_text(python_exception(error)); }

bool is_interrupt(const std::exception_ptr& error) {
    // Subclasses count too. An interrupt nested in a TransportFailure is found, because that
    // failure converts to the nested error; one that ends up only as a `__cause__` is not.
    return PyErr_GivenExceptionMatches(python_exception(error).ptr(), PyExc_KeyboardInterrupt) != 0;
}

void report_unraisable(const std::exception_ptr& error, nb::handle context) {
    // The exception is made the current error, which takes over the reference, because
    // PyErr_WriteUnraisable reports the current error and then clears it.
    PyErr_SetRaisedException(python_exception(error).release().ptr());
    PyErr_WriteUnraisable(context.ptr());
}

}  // namespace kivrel::python
