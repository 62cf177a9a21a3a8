#include "python/qt.h"

#include <vector>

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

}  // namespace kivrel::python
