#include "python/qt.h"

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
    return call_with(qt.attr(nb::hasattr(qt, "Signal") ? "Signal" : "pyqtSignal"), arguments);
}

void construct_qt_base(const char* base, nb::handle self, nb::handle parent) {
    call_method(qt_core().attr(base), "__init__", self, parent);
}

bool wait_for_thread(nb::handle thread, Instant deadline) {
    if (!as_bool(call_method(thread, "isRunning"))) return true;
    if (call_method(qt_core().attr("QThread"), "currentThread").is(thread)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(age(platform::now(), deadline));
    return as_bool(call_method(thread, "wait", left.count()));  // The binding gives up the GIL as it waits.
}

}  // namespace kivrel::python
