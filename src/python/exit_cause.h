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
/// A `SystemExit` left unhandled on any thread, as a binding exits for one raised in a slot, gives its code;
/// another exception that leaves the main thread's outermost frame gives 1, or the interrupt's own ending for a
/// `KeyboardInterrupt`; else 0.
class ExitCause {
public:
    ExitCause();

    /// An exception leaves a frame that runs `code`.
    void unwound(nb::handle code, nb::handle exception);
    /// An exception is handled.
    void handled(nb::handle exception);

    ProgramEnding ending() const;

private:
    enum class MainEnding { none, exception, interrupt };

    std::int64_t main_thread_;
    std::optional<int> pending_exit_code_;  ///< That of a SystemExit on its way out, not handled since.
    /// Which exception that is: only compared, never followed, for the exception may be gone.
    const PyObject* pending_exit_ = nullptr;
    MainEnding main_ending_ = MainEnding::none;  ///< What last left the main thread's outermost frame.
};

}  // namespace kivrel::python
