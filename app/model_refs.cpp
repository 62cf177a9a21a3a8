// app.model_refs: from a stored path to the checkpoint file that it names.
#include "python/inference/model_reference.h"
#include "python/module.h"

namespace kivrel::python {

NB_MODULE(model_refs, handle) {
    Module module(handle, "References to the checkpoint files of motion models.");
    module.constant("APP_ROOT", import_module("app.app_config").attr("APP_ROOT"));

    const nb::object reference = make_model_reference_class();
    module.constant("PlaintextModelReference", reference);
    module.constant("ModelReference", reference);
    Class(handle, reference)
        .property(
            "display_name", [](nb::handle self) { return python_text(self.attr("path")); }, "The path as text.")
        .method(
            "exists(self)", [](nb::handle self) { return as_bool(call_method(self.attr("path"), "is_file")); },
            "Whether the path names a regular file.")
        .method(
            "metadata_hint(self)", [](nb::handle) {}, "None: a plain file has to be inspected.")
        .method("load_checkpoint(self, map_location='cpu')", load_checkpoint,
                "The checkpoint's dictionary, read once. Anything but tensors and plain data is refused.");

    module.function("resolve_model_reference(value)", resolve_model_reference,
                    "The reference for a stored path. A reference is returned itself.");
    module.function("model_reference_exists(value)", model_reference_exists,
                    "Whether the value resolves, and to a file that is there.");
}

}  // namespace kivrel::python
