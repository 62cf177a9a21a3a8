// The host's answer to whether a UEVR game runs.
#pragma once

#include "presets/uevr/game_process.h"
#include "python/convert.h"
#include "python/gil.h"

namespace kivrel::python {

/// Calls `process_state` with the GIL; it must answer (running, error).
inline UevrProcessCheck host_process_check(nb::handle process_state) {
    return [process_state](std::string_view profile_name) {
        const WithGil gil;
        const auto answer = from_python<std::vector<nb::object>>(call(process_state, profile_name));
        if (answer.size() != 2) raise(PyExc_TypeError, "process_state must answer (running, error)");
        return ProcessState{.running = as_bool(answer[0]), .error = as_text(answer[1])};
    };
}

}  // namespace kivrel::python
