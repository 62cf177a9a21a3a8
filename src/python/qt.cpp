/*
 * Reaches Qt through whichever Python binding the host uses, by name at run time. The lookups
 * start from the table of loaded modules, so that the binding already in use is preferred.
 * wait_for_thread builds on current_qt_thread to avoid waiting for itself.
 */
#include "python/qt.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "platform/clock.h"

namespace kivrel::python {

nb::object qt_core() {
    const auto loaded = nb::borrow<nb::dict>(PyImport_GetModuleDict());
    return import_module(loaded.contains("PyQt6.QtCore") ? "PyQt6.QtCore" : "PySide6.QtCore");
}

nb::object make_signal(std::span<const char* const> types) {
    const nb::object qt = qt_core();
    std::vector<Argument> arguments;
    for (const char* type : types) arguments.push_back({import_module("builtins").attr(type)});
    // PySide6 calls the class Signal, PyQt6 pyqtSignal.
    return call_with(qt.attr(nb::hasattr(qt, "Signal") ? "Signal" : "pyqtSignal"), arguments);
}

void construct_qt_base(const char* base, nb::handle self, nb::handle parent) {
    call_method(qt_core().attr(base), "__init__", self, parent);
}

bool wait_for_thread(nb::handle thread, Instant deadline) {
    if (!as_bool(call_method(thread, "isRunning"))) return true;
    // The dereference relies on a loaded binding, which a thread object of that binding implies.
    if (current_qt_thread()->is(thread)) return false;
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms, not 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(age(platform::now(), deadline));
    return as_bool(call_method(thread, "wait", left.count()));  // The binding gives up the GIL as it waits.
}

std::optional<nb::object> current_qt_thread() {
    const auto loaded = nb::borrow<nb::dict>(PyImport_GetModuleDict());
    // Checked first, because qt_core would otherwise import PySide6 into a host that uses no Qt.
    if (!loaded.contains("PyQt6.QtCore") && !loaded.contains("PySide6.QtCore")) return std::nullopt;
    return call_method(qt_core().attr("QThread"), "currentThread");
}

std::string thread_name(nb::handle thread) {
    std::string name = as_text(thread.type().attr("__qualname__"));
    try {
        if (std::optional<nb::object> object_name = find_attribute(thread, "objectName")) {
            if (const std::string given = as_text(call(*object_name)); !given.empty()) {
                name += fmt::format(" \"{}\"", given);
            }
        }
    } catch (const nb::python_error&) {
        PyErr_Clear();  // The class alone still names it.
    }
    return name;
}

}  // namespace kivrel::python
