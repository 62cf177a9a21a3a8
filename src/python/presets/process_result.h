// A run of a program as Python's subprocess module hands it back.
#pragma once

#include "platform/process.h"
#include "python/call.h"
#include "python/convert.h"

namespace kivrel::python {

/// A `subprocess.CompletedProcess`; any object with "returncode", "stdout" and "stderr" is read back.
struct CompletedProcess {
    std::vector<std::string> args;
    platform::ProcessResult result;
};

template <>
struct Convert<CompletedProcess> {
    static nb::object to_python(const CompletedProcess& completed) {
        return call(import_module("subprocess").attr("CompletedProcess"), to_list(completed.args),
                    completed.result.exit_code, completed.result.output, completed.result.error_output);
    }

    static CompletedProcess from_python(nb::handle object) {
        return {.args = {},
                .result = {.exit_code = python::from_python<std::int64_t>(object.attr("returncode")),
                           .output = text_or_empty(object.attr("stdout")),
                           .error_output = text_or_empty(object.attr("stderr"))}};
    }

private:
    static std::string text_or_empty(nb::handle stream) {
        return stream.is_none() ? std::string() : python::from_python<std::string>(stream);
    }
};

}  // namespace kivrel::python
