#include "python/inference/model_reference.h"

#include "support/errors.h"

namespace kivrel::python {
namespace {

nb::object reference_class() { return import_module("app.model_refs").attr("PlaintextModelReference"); }

}  // namespace

nb::object make_model_reference_class() {
    const nb::object dataclasses = import_module("dataclasses");
    const nb::object cache = call_method(dataclasses, "field", keyword("default", nb::none()), keyword("init", false),
                                         keyword("repr", false), keyword("compare", false));
    nb::object type =
        call_method(dataclasses, "make_dataclass", "PlaintextModelReference",
                    std::tuple{"path", std::tuple{"_cached", "object", cache}}, keyword("module", "app.model_refs"));
    type.attr("__doc__") = to_python("A checkpoint in a plain file.");
    return type;
}

nb::object resolve_host_path(nb::handle stored) {
    const nb::object resolved = call_method(import_module("app.app_config"), "resolve_app_path", stored);
    return call_method(import_module("pathlib"), "Path", call_method(import_module("os"), "fsdecode", resolved));
}

nb::object python_text(nb::handle value) { return call(nb::handle(&PyUnicode_Type), value); }

bool is_model_reference(nb::handle value) { return nb::isinstance(value, reference_class()); }

nb::object resolve_model_reference(nb::handle value) {
    if (is_model_reference(value)) return nb::borrow(value);
    const nb::object stored = call_method(call_method(python_text(value), "strip"), "replace", "\\", "/");
    return call(reference_class(), resolve_host_path(stored));
}

void require_checkpoint_file(nb::handle reference) {
    if (as_bool(call_method(reference, "exists"))) return;
    raise(PyExc_FileNotFoundError, "checkpoint 不存在或未授权: ", reference.attr("display_name"));
}

bool model_reference_exists(nb::handle value) {
    try {
        return as_bool(call_method(resolve_model_reference(value), "exists"));
    } catch (const nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return false;
    }
}

nb::object load_checkpoint(nb::handle reference, nb::handle map_location) {
    if (nb::object cached = reference.attr("_cached"); !cached.is_none()) return cached;
    nb::object checkpoint = call_method(import_module("torch"), "load", python_text(reference.attr("path")),
                                        keyword("map_location", map_location), keyword("weights_only", true));
    if (!nb::isinstance<nb::dict>(checkpoint)) throw ValueError("checkpoint 顶层必须是字典。");
    reference.attr("_cached") = checkpoint;
    return checkpoint;
}

}  // namespace kivrel::python
