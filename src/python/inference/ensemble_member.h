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

    nb::object predictor;
    /// Plain data that describes the model: its windows, labels and features, and the thread counts in force.
    nb::dict information;
};

/// Loads the models in order, onto the CPU, and applies `threads` with the first. A checkpoint or runtime that is
/// missing or unfit raises VotingModelLoadError.
std::vector<EnsembleMember> load_members(nb::handle settings, nb::handle checkpoints, TorchThreads threads);

void reset_members(std::span<const EnsembleMember> members);

std::vector<nb::object> information_of(std::span<const EnsembleMember> members);

}  // namespace kivrel::python
