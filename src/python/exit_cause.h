// How the program ended, as far as the exceptions that left its frames tell.
#pragma once

#include <cstdint>
#include <optional>

#include "python/gil.h"

namespace kivrel::python {

/// The ending that Python was going to give the process.
struct ProgramEnding {
    std::optional<int> exit_code;  ///< None where it ends as Python ends after a KeyboardInterrupt.
};

/// Told of each exception that leaves a frame and each that is handled, it keeps only what the ending needs: never
/// the exception, whose traceback holds every frame it passed and with them the host's objects, which would then
/// not be finalised as the interpreter exits. Guarded by the GIL.
///
/// Once the main thread's outermost frame has ended, that gives the ending: 0 for a return, the code of a
/// `SystemExit`, the interrupt's own ending for a `KeyboardInterrupt`, 1 for another exception. Before that, the
/// process exits only from a thread that a `SystemExit` left unhandled, as a binding exits for one raised in a slot,
/// and that gives its code. One that Python ignores, on a thread of `_thread` or in a finaliser, gives nothing.
class ExitCause {
public:
    ExitCause();

    /// An exception leaves a frame that runs `code`: whether that ended the main thread's outermost frame.
    bool unwound(nb::handle code, nb::handle exception);
    /// A frame that runs `code` returns: whether that was the main thread's outermost frame.
    bool returned(nb::handle code);
    /// An exception is handled.
    void handled(nb::handle exception);

    /// For an exit that runs on the calling thread.
    ProgramEnding ending() const;

    /// The code of the main thread's outermost frame, if it was made on the main thread: only that frame's end
    /// ends the program.
    const std::optional<nb::object>& main_code() const { return main_code_; }

private:
    enum class MainEnding { running, returned, exit, exception, interrupt };

    bool ends_main(nb::handle code) const;

    std::int64_t main_thread_;
    bool ends_with_main_;
    std::optional<nb::object> main_code_;
    std::optional<int> pending_exit_code_;  ///< That of a SystemExit on its way out, not handled since.
    /// Which exception that is: only compared, never followed, for the exception may be gone.
    const PyObject* pending_exit_ = nullptr;
    std::int64_t pending_exit_thread_ = 0;  ///< The thread it leaves.
    MainEnding main_ending_ = MainEnding::running;
    int main_exit_code_ = 0;  ///< That of the SystemExit that ended it.
};

}  // namespace kivrel::python
