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

std::int64_t this_thread() { return static_cast<std::int64_t>(PyThread_get_thread_ident()); }

}  // namespace

ExitCause::ExitCause()
    : main_thread_(as_int(call(import_module("threading").attr("main_thread")).attr("ident"))),
      // After `python -i` the program's end only opens the interpreter's prompt.
      ends_with_main_(!as_bool(import_module("sys").attr("flags").attr("inspect"))) {
    if (this_thread() != main_thread_) return;
    nb::object frame = nb::borrow(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
    if (!frame.is_valid()) return;
    for (nb::object next = below(frame); next.is_valid(); next = below(frame)) frame = next;
    main_code_ = nb::steal(reinterpret_cast<PyObject*>(frame_code(frame)));
}

// The comparison first: this runs for every frame that an exception leaves.
bool ExitCause::ends_main(nb::handle code) const {
    if (!ends_with_main_ || (main_code_ && !code.is(*main_code_))) return false;
    return this_thread() == main_thread_ && is_outermost(code);
}

bool ExitCause::unwound(nb::handle code, nb::handle exception) {
    const bool exit = PyErr_GivenExceptionMatches(exception.ptr(), PyExc_SystemExit) != 0;
    if (exit) {
        pending_exit_code_ = exit_code_of(exception);
        pending_exit_ = exception.ptr();
        pending_exit_thread_ = this_thread();
    }
    if (!ends_main(code)) return false;
    if (exit) {
        main_ending_ = MainEnding::exit;
        main_exit_code_ = *pending_exit_code_;
    } else {
        const bool interrupt = PyErr_GivenExceptionMatches(exception.ptr(), PyExc_KeyboardInterrupt) != 0;
        main_ending_ = interrupt ? MainEnding::interrupt : MainEnding::exception;
    }
    return true;
}

bool ExitCause::returned(nb::handle code) {
    if (!ends_main(code)) return false;
    main_ending_ = MainEnding::returned;
    return true;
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
    switch (main_ending_) {
        case MainEnding::running: break;
        case MainEnding::returned: return {0};
        case MainEnding::exit: return {main_exit_code_};
        case MainEnding::exception: return {1};
        case MainEnding::interrupt: return {std::nullopt};
    }
    if (pending_exit_code_ && pending_exit_thread_ == this_thread()) return {pending_exit_code_};
    return {0};
}

}  // namespace kivrel::python
