/*
 * Leads from a checkpoint to the `predict` module that can run it. The checkpoint's metadata names
 * a model family, the family's entry in `BACKENDS` names a package, and the settings and that
 * package give the folder to import from. Imported modules are kept in a cache that lives in the
 * Python module `app.checkpoint_loaders`. The same metadata also yields a short descriptor,
 * against which a preset's own claims are checked.
 */
#include "python/inference/backends.h"

#include "python/inference/maps.h"
#include "python/inference/model_reference.h"
#include "python/inference/runtime_package.h"

namespace kivrel::python {
namespace {

nb::object loaders_attribute(const char* name) { return import_module("app.checkpoint_loaders").attr(interned(name)); }

RuntimePackage package_of(nb::handle spec) {
    return {.model_family = as_text(spec.attr("model_family")),
            .package_name = as_text(spec.attr("package_name")),
            .settings_field = as_text(spec.attr("settings_field"))};
}

// The key is the family and the case-folded folder, so "D:/Runtimes" and "d:/runtimes" share one
// module. An import that throws leaves no entry, and the next call tries again.
nb::object cached_predict(const RuntimePackage& package, nb::handle root) {
    const nb::object cache = loaders_attribute("_PACKAGE_CACHE");
    const nb::object key = to_python(std::tuple{package.model_family, call_method(python_text(root), "casefold")});
    nb::object predict = call_method(cache, "get", key);
    if (predict.is_none()) cache[key] = predict = import_predict(package, root);
    return predict;
}

}  // namespace

nb::object inspect_backend_checkpoint(nb::handle checkpoint) {
    const nb::object inspect = import_module("runtime_common.checkpoint").attr("inspect_checkpoint");
    // The family is not known before the inspection, so legacy TCN files are allowed for whichever
    // checkpoint comes.
    nb::object metadata = call(inspect, resolve_model_reference(checkpoint), keyword("allow_legacy_tcn", true));
    if (!metadata.is_none() && !nb::isinstance<nb::dict>(metadata)) refuse_type(metadata, "dict");
    return metadata;
}

std::tuple<nb::object, nb::object> backend_spec_for_checkpoint(nb::handle checkpoint) {
    const nb::object metadata = inspect_backend_checkpoint(checkpoint);
    const std::string family = as_text(metadata["_runtime_model_family"]);
    // Just the lookup is translated, with Python's error nested; metadata without a family raises
    // its own error above.
    try {
        return {call_method(loaders_attribute("BACKENDS"), "__getitem__", family), metadata};
    } catch (const nb::python_error&) {
        std::throw_with_nested(ValueError(fmt::format("checkpoint 包含未注册模型族: {}", family)));
    }
}

nb::object backend_runtime_root(nb::handle settings, nb::handle spec) {
    return runtime_root(settings, package_of(spec));
}

std::tuple<nb::object, nb::object> load_backend_predict(nb::handle settings, nb::handle checkpoint) {
    const nb::object reference = resolve_model_reference(checkpoint);
    require_checkpoint_file(reference);
    const auto [spec, metadata] = backend_spec_for_checkpoint(reference);
    const RuntimePackage package = package_of(spec);
    return {cached_predict(package, runtime_root(settings, package)), metadata};
}

nb::dict checkpoint_descriptor(nb::handle checkpoint) {
    const nb::object reference = resolve_model_reference(checkpoint);
    nb::object metadata = call_method(reference, "metadata_hint");
    // An empty hint counts as none, and then the checkpoint itself is inspected.
    if (!as_bool(metadata)) metadata = inspect_backend_checkpoint(reference);
    // A hint may carry the plain key alone. Where both are filled, the runtime's wins: "cnn1d"
    // there and "tcn" under `model_family` give "cnn1d".
    const bool runtime_named = as_bool(entry_or_none(metadata, "_runtime_model_family"));
    return make_dict({
        {"checkpoint", reference.attr("display_name")},
        {"model_family", as_text(metadata[runtime_named ? "_runtime_model_family" : "model_family"])},
        {"feature_input_mode", as_text(metadata["feature_input_mode"])},
    });
}

// Goes by the descriptor's keys, so other declared entries are ignored, and a missing or empty
// claim passes. A declared "tcn" against an actual "cnn1d" throws.
void validate_declared_descriptor(nb::handle checkpoint, nb::handle declared) {
    for (const auto [key, actual] : checkpoint_descriptor(checkpoint)) {
        const nb::object claimed = python_text(call_method(declared, "get", key, ""));
        if (!as_bool(claimed) || claimed.equal(actual)) continue;
        throw ValueError(fmt::format("预设模型描述与 checkpoint 不一致：{} 声明={}，实际={}", as_text(key),
                                     as_text(nb::repr(claimed)), as_text(nb::repr(actual))));
    }
}

}  // namespace kivrel::python
