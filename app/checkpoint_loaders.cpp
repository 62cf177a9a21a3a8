// app.checkpoint_loaders: the model families, and the runtime that a checkpoint asks for.
#include "python/inference/backends.h"
#include "python/module.h"

namespace kivrel::python {

NB_MODULE(checkpoint_loaders, handle) {
    Module module(handle, "Loads the runtime of the model family that a checkpoint declares.", {"app.model_refs"});

    module.record<InferenceBackendSpec>("A model family, and where its runtime package is found.");
    const nb::dict registry;
    for (const InferenceBackendSpec& spec : backends) put(registry, {{spec.model_family, spec}});
    module.constant("BACKENDS", registry);
    module.constant("_PACKAGE_CACHE", nb::dict());

    module.function("inspect_backend_checkpoint(checkpoint_path)", inspect_backend_checkpoint,
                    "The metadata that the runtime's inspector finds in the checkpoint.");
    module.function("backend_spec_for_checkpoint(checkpoint_path)", backend_spec_for_checkpoint,
                    "The InferenceBackendSpec of the checkpoint's family, and the metadata.");
    module.function("_runtime_root(settings, spec)", backend_runtime_root,
                    "The canonical folder of the family's runtime: the settings' folder if it is there, else the "
                    "installed package's.");
    module.function("load_backend_predict(settings, checkpoint_path)", load_backend_predict,
                    "The predict module of the checkpoint's family, imported once for each folder, and the metadata.");
    module.function("checkpoint_descriptor(checkpoint_path)", checkpoint_descriptor,
                    "The checkpoint's name, model family and feature input mode.");
    module.function("validate_declared_descriptor(checkpoint_path, descriptor)", validate_declared_descriptor,
                    "Raises ValueError if an entry of the descriptor is not empty and differs from the checkpoint's.");
}

}  // namespace kivrel::python
