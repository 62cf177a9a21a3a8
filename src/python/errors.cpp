#include "python/errors.h"

#include <new>

#include "presets/deployment_error.h"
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
    if (!code) return call(PyExc_OSError, error.what());
    const nb::object file = error.path().empty() ? nb::none() : path_string(error.path());
    if (code.category() == std::generic_category()) return call(PyExc_OSError, code.value(), code.message(), file);
    return call(PyExc_OSError, code.default_error_condition().value(), code.message(), file, code.value());
}

}  // namespace

void raise(nb::handle type, std::string_view message) {
    PyErr_SetObject(type.ptr(), to_python(message).ptr());
    throw nb::python_error();
}

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

nb::object python_exception(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const nb::python_error& raised) {
        return nb::borrow(raised.value());
    } catch (const ControllerPresetSchemaError& thrown) {
        return translated(import_module("app.preset_rules").attr("ControllerPresetSchemaError"), thrown);
    } catch (const UevrPresetError& thrown) {
        return translated(import_module("app.uevr_profiles").attr("UevrPresetError"), thrown);
    } catch (const DecodeError& thrown) {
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
    } catch (const OsError& thrown) {
        return with_cause(os_error(thrown), thrown);
    } catch (const DivisionByZero& thrown) {
        return translated(PyExc_ZeroDivisionError, thrown);
    } catch (const std::bad_alloc&) {
        return call(PyExc_MemoryError);
    } catch (const std::exception& thrown) {
        return translated(PyExc_RuntimeError, thrown);
    }
}

std::string error_text(const std::exception_ptr& error) { return as_text(python_exception(error)); }

}  // namespace kivrel::python
