/*
 * Builds the model of one session from a worker's settings and checkpoint, then feeds it points
 * through one interface. `load_predictor` branches on `voting_enabled`; both branches store the
 * `Predictor` in the caller's optional before they assemble the load information, so a later
 * failure still leaves something to close. The single-model branch resolves the checkpoint, lets
 * the runtime package configure itself from it, loads the network on the CPU and only then settles
 * the window sizes. Window settings come from the checkpoint first, then from the package's
 * configuration module, then from the constants below. The free functions that adjust a
 * configuration module write to shared Python module state, not to the `Predictor`.
 */
#include "python/realtime/worker/predictor.h"

#include <fmt/format.h>

#include "python/inference/fused_prediction.h"
#include "python/inference/model_reference.h"
#include "python/realtime/worker/entries.h"
#include "python/realtime/worker/settings.h"
#include "realtime/mapping/energy.h"

namespace kivrel::python::worker {
namespace {

// These three apply only when the configuration module lacks the constant; the two window values
// also need a checkpoint without an entry.
constexpr std::int64_t default_window_size = 318;
constexpr std::int64_t default_stride = 60;
constexpr std::int64_t default_confirm_windows = 3;

nb::object ensemble_class() { return import_module("app.ensemble_predictor").attr(interned("VotingPredictor")); }

std::int64_t constant_or(nb::handle config, const char* name, std::int64_t fallback) {
    const std::optional<nb::object> value = find_attribute(config, name);
    return value ? from_python<std::int64_t>(*value) : fallback;
}

/// The first of `keys` under which the checkpoint has anything but None, with its value.
std::optional<std::pair<nb::handle, nb::object>> first_entry(nb::handle checkpoint, nb::handle keys) {
    // Only None moves the search on, so a stored 0 counts as found: {"window_stride": None,
    // "stride": 40} gives ("stride", 40). The key in the result is a borrowed handle that relies
    // on `keys` staying alive, while the value is owned. Whoever keeps the pair longer than `keys`
    // may use only the value.
    if (!PyDict_Check(checkpoint.ptr())) refuse_type(checkpoint, "dict");
    // A str is itself iterable, so without this test "stride" would be looked up as "s", "t", "r"
    // and so on, and quietly find nothing.
    if (PyUnicode_Check(keys.ptr()) || PyBytes_Check(keys.ptr())) refuse_type(keys, "a sequence of str");
    for (const nb::handle key : keys) {
        if (!PyUnicode_Check(key.ptr())) refuse_type(key, "str");
        nb::object value = call_method(checkpoint, "get", key);
        if (!value.is_none()) return std::pair{key, std::move(value)};
    }
    return std::nullopt;
}

nb::object keys_of(std::initializer_list<const char*> keys) { return to_tuple(keys); }

// An integer with the place it came from. Value and source are two lookups over the same keys,
// which is what keeps them in agreement: {"stride": 40} under the keys "window_stride" and
// "stride" gives 40 and "checkpoint.stride". A fallback is reported as "config" even when it was
// one of the default constants.
struct SourcedInt {
    SourcedInt(const nb::dict& checkpoint, std::initializer_list<const char*> keys, std::int64_t fallback)
        : value(checkpoint_int(checkpoint, keys_of(keys), fallback)),
          source(checkpoint_source(checkpoint, keys_of(keys))) {}

    std::int64_t value;
    std::string source;
};

/// Returns the counts in force. The library takes an inter-op count only once in a process, so a refusal is
/// reported and no failure.
nb::dict apply_thread_settings(nb::handle torch, nb::handle settings) {
    // Zero, which also stands for a missing setting, leaves the library's own count alone, and so
    // does a negative number.
    const std::int64_t threads = attribute_or_zero(settings, "torch_num_threads", as_int);
    const std::int64_t interop_threads = attribute_or_zero(settings, "torch_num_interop_threads", as_int);
    if (threads > 0) call_method(torch, "set_num_threads", threads);
    // The count is read back from the library, so the report shows what is in force and not what
    // was asked for.
    nb::dict report = make_dict({{"torch_num_threads", as_int(call_method(torch, "get_num_threads"))}});
    try {
        if (interop_threads > 0) call_method(torch, "set_num_interop_threads", interop_threads);
    } catch (const nb::python_error& refusal) {
        // Only a RuntimeError is taken for a refusal; any other Python error goes on to the
        // caller.
        if (!refusal.matches(PyExc_RuntimeError)) throw;
        put(report, {{"torch_num_interop_threads_error", as_text(refusal.value())}});
    }
    // This runs after a refusal too, so the report then holds both the error text and the count
    // that stayed in force.
    put(report, {{"torch_num_interop_threads", as_int(call_method(torch, "get_num_interop_threads"))}});
    return report;
}

struct Windows {
    Windows(const nb::dict& checkpoint, nb::handle config)
        : size(checkpoint, {"window_size"}, constant_or(config, "WINDOW_SIZE", default_window_size)),
          stride(checkpoint, {"window_stride", "stride"}, constant_or(config, "WINDOW_STRIDE", default_stride)),
          model_size(checkpoint_int(checkpoint, keys_of({"model_window_size"}), with_headroom(size.value) - 1)) {}

    // Must stay declared before `model_size`: members are initialised in declaration order, and
    // the fallback of `model_size` is computed from `size.value`.
    SourcedInt size;
    SourcedInt stride;
    std::int64_t model_size;
};

/// A family's `predict` module, and what the inspector found in the checkpoint.
struct Backend {
    nb::object predict;
    nb::object inspected;
};

// Resolves the worker's checkpoint reference, checks the result, and only then asks the loader for
// the pair, which it returns as module first, inspection second.
Backend load_backend(nb::handle settings, nb::handle checkpoint_path) {
    const nb::object checkpoint =
        call_method(import_module("app.model_refs"), "resolve_model_reference", checkpoint_path);
    require_checkpoint_file(checkpoint);
    const auto pair =
        unpack<2>(call_method(import_module("app.checkpoint_loaders"), "load_backend_predict", settings, checkpoint));
    return {pair[0], pair[1]};
}

struct Model {
    nb::object network;
    nb::dict configuration;
    nb::object idx_to_label;
    nb::object normalizer;
    nb::dict checkpoint;
};

Model load_model(nb::handle predict, nb::handle checkpoint_data, nb::handle device) {
    // The package returns exactly six values, picked here by position. The third is dropped, so a
    // change in their order would mix up the fields without a compile error.
    const auto values = unpack<6>(call_method(predict, "load_model", checkpoint_data, keyword("device", device)));
    return {values[0], copy_map(values[1]), values[3], values[4], copy_map(values[5])};
}

// The unit inferred from the normalizer wins if it is set; otherwise the declared `acc_unit` is
// used, or None if there is none.
nb::object acceleration_unit(const nb::dict& checkpoint) {
    return true_entry_or(checkpoint, "acc_unit_inferred_from_normalizer", entry_or_none(checkpoint, "acc_unit"));
}

nb::dict single_model_information(nb::handle mode, const nb::dict& inspected, const Model& model,
                                  const Windows& windows) {
    // The facts come from three maps: the input count from the model's configuration, the feature
    // mode from the loaded checkpoint, and family and architecture from the inspection. The device
    // and worker entries are fixed texts and numbers, matching the "cpu" device that the caller
    // creates.
    return make_dict({
        {"mode", mode},
        {"device", "cpu"},
        {"inference_device", "cpu"},
        {"worker_topology", "in_process_sequential"},
        {"worker_process_count", 0},
        {"worker_thread_count", 1},
        {"window_size", windows.size.value},
        {"stride", windows.stride.value},
        {"num_inputs", entry_or_none(model.configuration, "num_inputs")},
        {"feature_input_mode", entry_or_none(model.checkpoint, "feature_input_mode")},
        {"model_family", entry_or_none(inspected, "_runtime_model_family")},
        {"model_architecture_version", entry_or_none(inspected, "_runtime_architecture")},
        {"model_window_size", windows.model_size},
        {"window_size_source", windows.size.source},
        {"stride_source", windows.stride.source},
    });
}

nb::dict load_single_model(nb::handle worker, nb::handle settings, std::optional<Predictor>& predictor) {
    const auto [predict, inspected] = load_backend(settings, worker.attr(interned("checkpoint_path")));
    const nb::object checkpoint_data = call_method(predict, "configure_runtime_from_checkpoint", inspected);
    const nb::object config = predict.attr(interned("C"));  // A family shares it, and the call above has just set it.
    const nb::object mode = to_python(as_text(checkpoint_data["feature_input_mode"]));
    // Stored before the network is loaded, because the session falls back on this attribute if the
    // load information has no feature mode.
    worker.attr(interned("mode")) = mode;

    // The thread counts are set before the network is loaded and the runtime is built.
    const nb::dict threads = apply_torch_thread_settings(predict, settings);
    const nb::object device = call_method(predict.attr(interned("torch")), "device", "cpu");
    const Model model = load_model(predict, checkpoint_data, device);
    // Reads the checkpoint map that `load_model` returned, not `checkpoint_data`, which went into
    // it.
    const Windows windows(model.checkpoint, config);

    // Only one of the two confirms commands: the runtime in a calibration, else the transition filter.
    const std::int64_t confirm_windows = as_bool(worker.attr(interned("threshold_calibration_mode")))
                                             ? constant_or(config, "COMMAND_CONFIRM_WINDOWS", default_confirm_windows)
                                             : 1;
    const nb::object runtime =
        call_method(predict, "RealtimePredictor", model.network, model.normalizer, model.idx_to_label,
                    keyword("window_size", windows.size.value), keyword("model_window_size", windows.model_size),
                    keyword("stride", windows.stride.value), keyword("command_confirm_windows", confirm_windows),
                    keyword("device", device), keyword("checkpoint_acc_unit", acceleration_unit(model.checkpoint)));
    predictor.emplace(runtime);

    nb::dict information = single_model_information(mode, copy_map(inspected), model, windows);
    report_transition_settings(information, settings);
    put(information, {{"acc_unit_conversion", find_attribute(runtime, "acc_unit_conversion")}});
    merge(information, threads);
    return information;
}

// The worker's own checkpoint is the first voter, and the two from the settings follow in order.
// The ensemble's metadata is copied before the transition settings are added, so its own map stays
// as it was.
nb::dict load_ensemble(nb::handle worker, nb::handle settings, std::optional<Predictor>& predictor) {
    const std::array<nb::object, 3> checkpoints{worker.attr(interned("checkpoint_path")),
                                                settings.attr(interned("voting_checkpoint_2")),
                                                settings.attr(interned("voting_checkpoint_3"))};
    const nb::object ensemble = call(ensemble_class(), settings, to_list(checkpoints));
    predictor.emplace(ensemble);
    nb::dict information = copy_map(call_method(ensemble, "get_meta"));
    report_transition_settings(information, settings);
    return information;
}

}  // namespace

nb::dict apply_torch_thread_settings(nb::handle predict, nb::handle settings) {
    const std::optional<nb::object> torch = find_attribute(predict, "torch");
    // A module whose `torch` is None is treated like one that has no such attribute.
    if (!torch || torch->is_none() || settings.is_none()) return {};
    return apply_thread_settings(*torch, settings);
}

void set_feature_mode(nb::handle config, nb::handle mode) {
    const std::string text = as_text(mode);
    // The mode is checked before the first write, so a refused mode leaves the configuration
    // untouched.
    if (!named<AccelerationFrame>(text)) throw ValueError("未知 checkpoint 模式: " + text);
    config.attr("FEATURE_INPUT_MODE") = mode;
    for (const auto& [name, table] : {std::pair{"FEATURE_NAMES", "FEATURE_NAMES_BY_MODE"},
                                      {"MODEL_INPUT_FEATURE_VERSION", "MODEL_INPUT_FEATURE_VERSION_BY_MODE"},
                                      {"EULER_FEATURE_POLICY_VERSION", "EULER_FEATURE_POLICY_VERSION_BY_MODE"},
                                      {"MODEL_WINDOW_SIZE", "MODEL_WINDOW_SIZE_BY_MODE"}}) {
        // A module without a given table keeps its old value for that name. A table that lacks the
        // mode raises instead, and by then the names before it have already been changed.
        if (const std::optional<nb::object> by_mode = find_attribute(config, table)) {
            config.attr(name) = (*by_mode)[mode];
        }
    }
    // Must follow the loop, which may just have replaced FEATURE_NAMES. With six names for the new
    // mode, both channel counts become 6.
    if (const std::optional<nb::object> names = find_attribute(config, "FEATURE_NAMES")) {
        const nb::object channels = to_python(nb::len(*names));
        config.attr("SENSOR_CHANNELS") = channels;
        config.attr("POINT_FEATURE_CHANNELS") = channels;
    }
}

void align_window_config_to_checkpoint(nb::handle config, nb::handle predict, nb::handle checkpoint) {
    const nb::object data = call_method(predict.attr(interned("torch")), "load", python_text(checkpoint),
                                        keyword("map_location", "cpu"), keyword("weights_only", true));
    const nb::object package_config = predict.attr(interned("C"));
    // `config` and the package's `C` may be different objects, so each value goes to both to keep
    // them equal.
    const auto set_both = [&](const char* name, std::int64_t value) {
        config.attr(name) = to_python(value);
        package_config.attr(name) = to_python(value);
    };
    // Kept in a variable because the model window may have to be derived from it further down.
    const auto window = first_entry(data, keys_of({"window_size"}));
    if (window) set_both("WINDOW_SIZE", as_int(window->second));
    if (const auto stride = first_entry(data, keys_of({"window_stride", "stride"}))) {
        set_both("WINDOW_STRIDE", as_int(stride->second));
    }
    // A declared model window wins. Without one it follows from the window size by the same
    // formula as in `Windows`, and if the checkpoint declares neither, MODEL_WINDOW_SIZE keeps its
    // value.
    if (const auto model_window = first_entry(data, keys_of({"model_window_size"}))) {
        set_both("MODEL_WINDOW_SIZE", as_int(model_window->second));
    } else if (window) {
        set_both("MODEL_WINDOW_SIZE", with_headroom(as_int(window->second)) - 1);
    }
}

std::int64_t checkpoint_int(nb::handle checkpoint, nb::handle keys, std::int64_t fallback) {
    // A stored 0 is returned as 0; the fallback is only for entries that are absent or None.
    const auto entry = first_entry(checkpoint, keys);
    return entry ? as_int(entry->second) : fallback;
}

std::string checkpoint_source(nb::handle checkpoint, nb::handle keys) {
    const auto entry = first_entry(checkpoint, keys);
    return entry ? "checkpoint." + as_text(entry->first) : "config";
}

// The kind is settled once, here. The test reads `target_` and not `target`, which has been moved
// from by then, so `target_` must stay declared first.
Predictor::Predictor(nb::object target)
    : target_(std::move(target)), is_ensemble_(nb::isinstance(target_, ensemble_class())) {}

ModelSet Predictor::due_at(std::int64_t tick) const {
    ModelSet due;
    // A single runtime counts as model 0, so its set is either {0} or empty. An ensemble names its
    // models by index: 0 and 2 give {0, 2}.
    if (!is_ensemble_) return due.set(0, as_bool(call_method(target_, "prediction_due_at", tick)));
    for (const nb::handle index : call_method(target_, "due_model_indices_at", tick)) {
        due.set(from_python<std::size_t>(index));
    }
    return due;
}

std::optional<nb::dict> Predictor::add_point(nb::handle values, bool allow_prediction) {
    // `numpy.array` copies its input, so the model gets its own float32 array and later changes to
    // `values` do not reach it.
    const nb::object point = call_method(numpy_, "array", values, numpy_.attr(interned("float32")));
    const nb::object prediction =
        call_method(target_, "add_point", point, keyword("allow_prediction", allow_prediction));
    if (prediction.is_none()) return std::nullopt;
    if (!is_ensemble_) require_finite_prediction(prediction);  // An ensemble's vote refuses it already.
    return copy_map(prediction);
}

void Predictor::close() {
    // Does nothing for a single runtime, so callers need not ask which kind they hold.
    if (is_ensemble_) call_method(target_, "close");
}

nb::dict load_predictor(nb::handle worker, std::optional<Predictor>& predictor) {
    const nb::object settings = worker.attr(interned("settings"));
    // Settings without `voting_enabled` load a single model.
    return attribute_or_zero(settings, "voting_enabled", as_bool) ? load_ensemble(worker, settings, predictor)
                                                                  : load_single_model(worker, settings, predictor);
}

nb::object load_predictor_pair(nb::handle worker) {
    std::optional<Predictor> predictor;
    try {
        const nb::dict information = load_predictor(worker, predictor);
        return to_python(std::tuple{predictor->target(), information});
    } catch (...) {
        // The optional is filled only once the target exists, so a failure before that has nothing
        // to close. The original exception then goes on to the caller.
        if (predictor) predictor->close();
        throw;
    }
}

}  // namespace kivrel::python::worker
