// The host's Qt binding. It is never linked: a second Qt in the process would not share the host's event loop.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "python/call.h"
#include "support/time.h"

namespace kivrel::python {

/// PyQt6's QtCore if the host already uses it, else PySide6's.
nb::object qt_core();

/// `types` name builtins.
nb::object make_signal(std::span<const char* const> types);

/// What `super().__init__(parent)` does in a subclass of `base`.
void construct_qt_base(const char* base, nb::handle self, nb::handle parent);

/// Waits without the GIL for a thread object of the binding to end, but not past `deadline`, and not at all on
/// that thread itself, which Qt would refuse: whether it has ended.
bool wait_for_thread(nb::handle thread, Instant deadline);

/// The binding's object for the calling thread, if the host has loaded a binding.
std::optional<nb::object> current_qt_thread();

/// Its class, as the host made it, and the object name that the host gave it, if any: for the host's developer.
std::string thread_name(nb::handle thread);

/// May run the host's slots and give up the GIL: never call it under a lock.
void emit(nb::handle sender, const char* signal, const auto&... arguments) {
    call_method(sender.attr(interned(signal)), "emit", arguments...);
}

/// One signal of one sender, looked up once, for a loop that emits it on every pass. Made and dropped with the GIL.
class BoundSignal {
public:
    BoundSignal(nb::handle sender, const char* name) : emit_(sender.attr(interned(name)).attr(interned("emit"))) {}

    /// As `emit` does.
    void operator()(const auto&... arguments) const { call(emit_, arguments...); }

private:
    nb::object emit_;
};

}  // namespace kivrel::python
