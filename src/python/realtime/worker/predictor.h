// The model of one session: a voting ensemble or one runtime predictor, driven alike.
#pragma once

#include <optional>
#include <string>

#include "python/call.h"
#include "realtime/inference/backlog.h"

namespace kivrel::python::worker {

class Predictor {
public:
    /// `target` is a VotingPredictor or a runtime package's RealtimePredictor.
    explicit Predictor(nb::object target);

    bool is_ensemble() const { return is_ensemble_; }
    std::int64_t total_points() const { return as_int(target_.attr("total_points")); }
    std::int64_t window_size() const { return as_int(target_.attr("window_size")); }
    ModelSet due_at(std::int64_t tick) const;

    /// A copy of the prediction, if a model ran and made one. Throws ValueError for a prediction whose confidence or
    /// probabilities are not finite numbers, and TypeError for one that is no number at all.
    std::optional<nb::dict> add_point(nb::handle values, bool allow_prediction);
    void reset() { call_method(target_, "reset"); }
    void close();

    const nb::object& target() const { return target_; }

private:
    nb::object target_;
    bool is_ensemble_;
    nb::object numpy_ = import_module("numpy");
};

/// Applies the thread counts of the settings to the tensor library of a runtime package's `predict` module, and
/// returns the counts in force: empty without a library or settings. A refused inter-op count is reported in the
/// result, not raised.
nb::dict apply_torch_thread_settings(nb::handle predict, nb::handle settings);

/// The integer under the first of `keys` (texts) for which the checkpoint map holds anything but None, else
/// `fallback`; where it came from, as "checkpoint.<key>" or "config". Raise TypeError for a checkpoint that is not a
/// dict or a key that is not a text.
std::int64_t checkpoint_int(nb::handle checkpoint, nb::handle keys, std::int64_t fallback);
std::string checkpoint_source(nb::handle checkpoint, nb::handle keys);

/// Sets a runtime package's configuration module `C` to a feature mode, and what follows from it where the module
/// has a table by mode. Throws ValueError for a mode other than "raw_imu" and "horizontal_calibrated".
void set_feature_mode(nb::handle config, nb::handle mode);

/// Gives `config` and the package's own `C` the window size, stride and model window size that the checkpoint file
/// declares. The file is read with the package's torch, rebuilding nothing but tensors and plain data.
void align_window_config_to_checkpoint(nb::handle config, nb::handle predict, nb::handle checkpoint);

/// Loads what the settings and the checkpoint of `worker` name, and returns the load information. The predictor
/// is stored as soon as it exists, so that the caller can close it whatever fails afterwards.
///
/// A single model leaves its feature mode in the worker's `mode`.
nb::dict load_predictor(nb::handle worker, std::optional<Predictor>& predictor);

/// (predictor, load information), for a caller that has no session: an ensemble built before a later step failed is
/// closed again.
nb::object load_predictor_pair(nb::handle worker);

}  // namespace kivrel::python::worker
