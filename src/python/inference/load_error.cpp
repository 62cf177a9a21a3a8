/*
 * Builds the error from its code, chains the cause and makes it Python's pending exception, which
 * nb::python_error then carries through C++.
 */
#include "python/inference/load_error.h"

namespace kivrel::python {

void raise_load_error(std::string_view diagnostic_code, nb::handle cause) {
    nb::object error = call_method(import_module("app.ensemble_predictor"), "VotingModelLoadError", diagnostic_code);
    if (cause.is_valid()) error.attr("__cause__") = cause;
    PyErr_SetRaisedException(error.release().ptr());
    throw nb::python_error();
}

}  // namespace kivrel::python
