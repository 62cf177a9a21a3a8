#include "python/facade.h"

#include "python/qt.h"

namespace kivrel::python {

Class facade_class(Module& module, const char* name, const char* doc, std::initializer_list<Signal> signals) {
    return module.qt_class(name, "QObject", doc, signals)
        .method(
            "load_from_settings(self)", [](nb::handle) {}, "This controller has no settings to load.")
        .method("flush_to_settings(self)", forward_if_given("_flush_settings"),
                "Calls the host's flush_settings, if it gave one.");
}

void construct_facade(nb::handle self, nb::handle services, nb::handle parent,
                      std::initializer_list<Entry> attributes) {
    construct_qt_base("QObject", self, parent);
    self.attr("services") = services;
    self.attr("settings") = to_python(services.attr("settings"));
    for (const Entry& attribute : attributes) nb::setattr(self, to_python(attribute.key), attribute.value);
}

void register_facade(nb::handle self) { call_method(self.attr("services"), "register_controller", self); }

std::optional<nb::object> find_method(nb::handle object, const char* name) {
    std::optional<nb::object> method = find_attribute(object, name);
    if (method && !PyCallable_Check(method->ptr())) method.reset();
    return method;
}

}  // namespace kivrel::python
