// One model of a voting ensemble, loaded through its family's runtime.
#pragma once

#include "python/inference/feature_ring.h"

namespace kivrel::python {

inline constexpr auto valid_feature_modes = std::to_array<std::string_view>({"raw_imu", "horizontal_calibrated"});

/// PyTorch's thread counts, which hold for the whole process. Zero or less leaves one as it is.
struct TorchThreads {
    static TorchThreads of(nb::handle settings);

    std::int64_t intra_op = 0;
    std::int64_t inter_op = 0;
};

struct ModelResult {
    nb::object prediction;
    /// Of reading the window and running the model.
    Milliseconds elapsed;
};

struct EnsembleMember {
    /// Runs the model on the rows that end at `tick`.
    ModelResult predict(const FeatureRing& ring, ModelTick tick, std::int64_t conversion_count) const;

    /// The family's `predict` module, kept for as long as its predictor.
    nb::object runtime;
    nb::object predictor;
    /// Plain data that describes the model: its windows, labels and features, and the thread counts in force.
    nb::dict information;
};

/// PyTorch's counts now in force, and the text of a refused inter-op change.
nb::dict torch_thread_meta(nb::handle predict, std::string_view interop_error = "");

/// Sets the counts that are above zero, and returns those in force. PyTorch refuses a second change of the inter-op
/// count, which is only reported.
nb::dict apply_torch_threads(nb::handle predict, TorchThreads threads);

/// Loads one model onto the CPU, applying `threads` if there are any. A checkpoint or runtime that is missing or
/// unfit raises VotingModelLoadError.
EnsembleMember load_member(nb::handle settings, nb::handle checkpoint, std::optional<TorchThreads> threads);

/// Loads the models in order, onto the CPU, and applies `threads` with the first. A checkpoint or runtime that is
/// missing or unfit raises VotingModelLoadError.
std::vector<EnsembleMember> load_members(nb::handle settings, nb::handle checkpoints, TorchThreads threads);

void reset_members(std::span<const EnsembleMember> members);

std::vector<nb::object> information_of(std::span<const EnsembleMember> members);

}  // namespace kivrel::python
