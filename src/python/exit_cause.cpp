#include "python/exit_cause.h"

#include "python/call.h"
#include "python/convert.h"

namespace kivrel::python {
namespace {

/// As Python reckons it from the exception's `code`.
int exit_code_of(nb::handle system_exit) {
    const nb::object code = system_exit.attr("code");
    if (code.is_none()) return 0;
    if (!PyLong_Check(code.ptr())) return 1;  // Python writes the value out.
    // Truncated from 64 bits, as Python does, where a C long has only 32; -1 if it has more still.
    const long long value = PyLong_AsLongLong(code.ptr());
    if (value == -1 && PyErr_Occurred()) PyErr_Clear();
    return static_cast<int>(value);
}

PyCodeObject* frame_code(nb::handle frame) { return PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.ptr())); }

nb::object below(nb::handle frame) {
    return nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(reinterpret_cast<PyFrameObject*>(frame.ptr()))));
}

/// Whether the nearest frame that runs `code` has none below it. Frames of whoever was told of the exception may
/// lie above.
bool is_outermost(nb::handle code) {
    nb::object frame = nb::borrow(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
    while (frame.is_valid() && !nb::steal(reinterpret_cast<PyObject*>(frame_code(frame))).is(code)) {
        frame = below(frame);
    }
    return frame.is_valid() && !below(frame).is_valid();
}

}  // namespace

ExitCause::ExitCause() : main_thread_(as_int(call(import_module("threading").attr("main_thread")).attr("ident"))) {}

void ExitCause::unwound(nb::handle code, nb::handle exception) {
    if (PyErr_GivenExceptionMatches(exception.ptr(), PyExc_SystemExit)) {
        pending_exit_code_ = exit_code_of(exception);
        pending_exit_ = exception.ptr();
        return;
    }
    if (static_cast<std::int64_t>(PyThread_get_thread_ident()) == main_thread_ && is_outermost(code)) {
        const bool interrupt = PyErr_GivenExceptionMatches(exception.ptr(), PyExc_KeyboardInterrupt) != 0;
        main_ending_ = interrupt ? MainEnding::interrupt : MainEnding::exception;
    }
}

void ExitCause::handled(nb::handle exception) {
    // Only compared: once Python has taken the pending exit's code and let it go, another exception may live where
    // it lived, and one of another kind or code cannot be it.
    if (pending_exit_code_ && exception.ptr() == pending_exit_ &&
        PyErr_GivenExceptionMatches(exception.ptr(), PyExc_SystemExit) &&
        exit_code_of(exception) == *pending_exit_code_) {
        pending_exit_code_.reset();
        pending_exit_ = nullptr;
    }
}

ProgramEnding ExitCause::ending() const {
    if (pending_exit_code_) return {pending_exit_code_};
    switch (main_ending_) {
        case MainEnding::interrupt: return {std::nullopt};
        case MainEnding::exception: return {1};
        case MainEnding::none: return {0};
    }
    return {0};
}

}  // namespace kivrel::python
