// The model families, and how a checkpoint leads to the runtime of its own.
#pragma once

#include "python/record.h"

namespace kivrel::python {

struct InferenceBackendSpec {
    std::string_view model_family;
    std::string_view settings_field;
    std::string_view package_name;
    std::string_view architecture_version;
    bool allow_legacy_tcn = false;
};

template <>
struct Record<InferenceBackendSpec> {
    static constexpr auto module = "app.checkpoint_loaders";
    static constexpr auto name = "InferenceBackendSpec";
    static constexpr std::tuple fields{
        Field{"model_family", &InferenceBackendSpec::model_family},
        Field{"settings_field", &InferenceBackendSpec::settings_field},
        Field{"package_name", &InferenceBackendSpec::package_name},
        Field{"architecture_version", &InferenceBackendSpec::architecture_version},
        Field{"allow_legacy_tcn", &InferenceBackendSpec::allow_legacy_tcn, defaulted},
    };
};

inline constexpr std::array<InferenceBackendSpec, 3> backends{{
    {"tcn", "tcn_root", "tcn_runtime", "pytorch_tcn_last_step_v1", true},
    {"cnn1d", "cnn1d_root", "cnn1d_runtime", "causal_residual_cnn1d_last_step_v1", false},
    {"tcn_attention", "tcn_attention_root", "tcn_attention_runtime", "tcn_last_query_mha_v1", false},
}};

// A `checkpoint` is a text, a path or a model reference.

/// The metadata that the runtime's inspector finds in the checkpoint.
nb::object inspect_backend_checkpoint(nb::handle checkpoint);

/// The family's entry in `BACKENDS`, and the metadata.
std::tuple<nb::object, nb::object> backend_spec_for_checkpoint(nb::handle checkpoint);

/// The folder of the family's runtime package that `spec` names: the one the settings give if it is there, else
/// the installed package's.
nb::object backend_runtime_root(nb::handle settings, nb::handle spec);

/// The family's `predict` module, which is imported once for each folder, and the metadata.
std::tuple<nb::object, nb::object> load_backend_predict(nb::handle settings, nb::handle checkpoint);

nb::dict checkpoint_descriptor(nb::handle checkpoint);

/// Throws ValueError for the first entry that `declared` gives and the checkpoint contradicts.
void validate_declared_descriptor(nb::handle checkpoint, nb::handle declared);

}  // namespace kivrel::python
