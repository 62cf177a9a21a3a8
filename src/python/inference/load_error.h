// VotingModelLoadError, whose message is a stable code and never the cause, since the user gets to see it.
#pragma once

#include "python/call.h"

namespace kivrel::python {

/// With the `cause` chained, if there is one.
[[noreturn]] void raise_load_error(std::string_view diagnostic_code, nb::handle cause = {});

/// Runs one stage of a load and reports its failure under `diagnostic_code`. An interruption passes as it is.
auto load_stage(std::string_view diagnostic_code, auto stage) {
    try {
        return stage();
    } catch (const std::exception&) {
        const nb::object cause = python_exception(std::current_exception());
        if (!nb::isinstance(cause, PyExc_Exception)) throw;
        raise_load_error(diagnostic_code, cause);
    }
}

}  // namespace kivrel::python
