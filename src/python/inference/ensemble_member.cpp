/*
 * Turns a checkpoint into an ensemble member: a predictor, the `predict` module behind it and a
 * map of information about both. Loading resolves the reference, configures the family's module,
 * settles torch's threads, loads the network and builds the predictor, in that order, since each
 * checkpoint reconfigures constants that its family shares. Failures in the early stages carry a
 * `VOTING_MODEL_...` code that tells which stage refused. A loaded member then answers ticks from
 * a feature ring and measures how long each answer took.
 */
#include "python/inference/ensemble_member.h"

#include "platform/clock.h"
#include "python/inference/load_error.h"
#include "python/inference/maps.h"
#include "python/inference/model_reference.h"

namespace kivrel::python {
namespace {

// Shared by three refusals: the module cannot be configured, its feature mode is unknown, or
// `load_model` fails.
constexpr std::string_view contract_rejected = "VOTING_MODEL_CONTRACT_REJECTED";

/// A family's `predict` module, configured for one checkpoint.
struct Runtime {
    nb::object reference;
    // May be the same module object for several members of one family, so its state is not this
    // checkpoint's own.
    nb::object predict;
    nb::object metadata;
    // What configuring the module returned, and what `load_model` is given; the network brings a
    // `model_configuration` of its own.
    nb::object configuration;
    nb::object feature_mode;
};

/// What the runtime's `load_model` returns.
struct Network {
    nb::object model;
    nb::object model_configuration;
    nb::object idx_to_label;
    nb::object normalizer;
    // The loaded checkpoint's entries, unlike the `checkpoint` parameters elsewhere, which say
    // where to find one.
    nb::object checkpoint;
};

struct Windows {
    std::int64_t window_size;
    std::int64_t model_window_size;
    std::int64_t stride;
};

// Tells two failures apart: a reference that cannot be resolved, and one that resolves to
// something that is not there.
nb::object existing_reference(nb::handle checkpoint) {
    nb::object reference =
        load_stage("VOTING_MODEL_REFERENCE_REJECTED", [&] { return resolve_model_reference(checkpoint); });
    if (!as_bool(call_method(reference, "exists"))) raise_load_error("VOTING_MODEL_NOT_AVAILABLE");
    return reference;
}

Runtime configure_runtime(nb::handle settings, nb::handle checkpoint) {
    Runtime runtime;
    runtime.reference = existing_reference(checkpoint);
    // Goes through the Python module, so a `load_backend_predict` replaced there is the one that
    // runs. `std::tuple_cat` makes a tuple that `std::tie` can assign from.
    std::tie(runtime.predict, runtime.metadata) = load_stage("VOTING_MODEL_BACKEND_LOAD_FAILED", [&] {
        const nb::object loaders = import_module("app.checkpoint_loaders");
        return std::tuple_cat(unpack<2>(call_method(loaders, "load_backend_predict", settings, runtime.reference)));
    });
    runtime.configuration = load_stage(contract_rejected, [&] {
        return call_method(runtime.predict, "configure_runtime_from_checkpoint", runtime.metadata);
    });
    runtime.feature_mode = entry_or_none(runtime.configuration, "feature_input_mode");
    // Checked before `load_model` runs, so an unknown mode costs no load.
    if (std::ranges::count(valid_feature_modes, as_text(runtime.feature_mode)) == 0) {
        raise_load_error(contract_rejected);
    }
    return runtime;
}

Network load_network(const Runtime& runtime, nb::handle device) {
    return load_stage(contract_rejected, [&] {
        const auto [model, configuration, unused, idx_to_label, normalizer, checkpoint] =
            unpack<6>(call_method(runtime.predict, "load_model", runtime.configuration, keyword("device", device)));
        return Network{model, configuration, idx_to_label, normalizer, checkpoint};
    });
}

// The checkpoint's entries come before the module's constants. With a `window_size` of 50 and no
// `model_window_size`, the model's window is 49.
Windows windows_of(nb::handle checkpoint, nb::handle constants) {
    const std::int64_t window_size =
        with_headroom(as_int(entry_or(checkpoint, "window_size", constants.attr("WINDOW_SIZE"))));
    // `window_stride` wins over `stride`, and the constant serves when both are missing: a lone
    // `stride` of 5 gives 5.
    const nb::object older_stride = entry_or(checkpoint, "stride", constants.attr("WINDOW_STRIDE"));
    return {.window_size = window_size,
            .model_window_size = as_int(entry_or(checkpoint, "model_window_size", window_size - 1)),
            .stride = as_int(entry_or(checkpoint, "window_stride", older_stride))};
}

nb::object make_predictor(const Runtime& runtime, const Network& network, const Windows& windows, nb::handle device) {
    // A unit inferred from the normalizer takes precedence over the one that the checkpoint
    // states; with neither, the predictor is passed None.
    const nb::object acc_unit = true_entry_or(network.checkpoint, "acc_unit_inferred_from_normalizer",
                                              entry_or_none(network.checkpoint, "acc_unit"));
    return call_method(runtime.predict, "RealtimePredictor", network.model, network.normalizer, network.idx_to_label,
                       keyword("window_size", windows.window_size),
                       keyword("model_window_size", windows.model_window_size), keyword("stride", windows.stride),
                       keyword("command_confirm_windows", 1), keyword("device", device),
                       keyword("checkpoint_acc_unit", acc_unit));
}

// Builds a new map, so the source stays as it was. Should two keys convert to the same one, the
// later value stays.
nb::dict converted_map(nb::handle map, auto convert_key, auto convert_value) {
    nb::dict converted;
    for (const auto [key, value] : copy_map(map)) {
        converted[to_python(convert_key(key))] = to_python(convert_value(value));
    }
    return converted;
}

void describe_labels(nb::handle information, const Network& network) {
    std::vector<std::string> labels = each(call_method(network.idx_to_label, "values"), as_text);
    // Sorted by name, so a label's place in the list is not its class index: {0: "stop", 1: "go"}
    // gives ["go", "stop"]. `idx_to_label` below keeps the indices.
    std::ranges::sort(labels);
    put(information, {{"labels", to_list(labels)},
                      {"label_schema_version", as_text(entry_or(network.checkpoint, "label_schema_version", ""))},
                      {"label_map", converted_map(network.checkpoint["label_map"], as_text, as_int)},
                      {"idx_to_label", converted_map(network.idx_to_label, as_int, as_text)},
                      {"num_classes", as_int(entry_or(network.checkpoint, "num_classes", labels.size()))}});
}

void describe_features(nb::handle information, nb::handle checkpoint, nb::handle constants, nb::handle predictor) {
    // A family's constants may lack a version, which is then reported as an empty text rather than
    // failing the load.
    const auto version = [&](const char* name) {
        const std::optional<nb::object> value = find_attribute(constants, name);
        return value ? as_text(*value) : std::string();
    };
    put(information,
        {{"feature_channels", as_int(predictor.attr("point_feature_channels"))},
         {"feature_names", each(entry_or(checkpoint, "feature_names", std::tuple{}), as_text)},
         {"feature_version", version("MODEL_INPUT_FEATURE_VERSION")},
         {"euler_policy_version", version("EULER_FEATURE_POLICY_VERSION")},
         {"horizontal_leveling_version", as_text(true_entry_or(checkpoint, "horizontal_leveling_version", ""))},
         {"acc_unit_conversion", copy_map(predictor.attr("acc_unit_conversion"))}});
}

}  // namespace

// Reports the counts that torch has in force, which may differ from those asked for.
// `interop_error` is empty unless torch refused a change.
nb::dict torch_thread_meta(nb::handle predict, std::string_view interop_error) {
    const nb::object torch = predict.attr("torch");
    return make_dict({{"torch_num_threads", as_int(call_method(torch, "get_num_threads"))},
                      {"torch_num_interop_threads", as_int(call_method(torch, "get_num_interop_threads"))},
                      {"torch_num_interop_threads_error", interop_error}});
}

// A count of zero or less leaves torch's own setting: {4, 0} sets four intra-op threads and does
// not touch the inter-op ones.
nb::dict apply_torch_threads(nb::handle predict, TorchThreads threads) {
    const nb::object torch = predict.attr("torch");
    std::string refusal;
    if (threads.intra_op > 0) call_method(torch, "set_num_threads", threads.intra_op);
    // Torch raises RuntimeError if the inter-op count was set before or parallel work has begun.
    // That is no reason to fail the load, so the refusal goes into the report; other errors pass
    // on.
    try {
        if (threads.inter_op > 0) call_method(torch, "set_num_interop_threads", threads.inter_op);
    } catch (const nb::python_error& error) {
        if (!error.matches(PyExc_RuntimeError)) throw;
        refusal = as_text(error.value());
    }
    return torch_thread_meta(predict, refusal);
}

EnsembleMember load_member(nb::handle settings, nb::handle checkpoint, std::optional<TorchThreads> threads) {
    const Runtime runtime = configure_runtime(settings, checkpoint);
    // Before the network is loaded, since torch takes an inter-op count only until parallel work
    // starts. Without `threads` the current counts are just read.
    const nb::dict thread_report =
        threads ? apply_torch_threads(runtime.predict, *threads) : torch_thread_meta(runtime.predict);
    // The network and the predictor must get the same device, and the information below states
    // "cpu" as fixed text: change them together.
    const nb::object device = call_method(runtime.predict.attr("torch"), "device", "cpu");
    const Network network = load_network(runtime, device);
    // A family's models share its constants, and each checkpoint configures them anew: read them now, not later.
    const nb::object constants = runtime.predict.attr("C");
    const Windows windows = windows_of(network.checkpoint, constants);
    const nb::object predictor = make_predictor(runtime, network, windows, device);

    nb::dict information = make_dict({{"checkpoint", runtime.reference.attr("display_name")},
                                      {"mode", runtime.feature_mode},
                                      {"window_size", windows.window_size},
                                      {"model_window_size", windows.model_window_size},
                                      {"stride", windows.stride},
                                      {"device", "cpu"},
                                      {"inference_device", "cpu"},
                                      {"num_inputs", entry_or_none(network.model_configuration, "num_inputs")}});
    describe_labels(information, network);
    // Both entries come from the inspector's metadata, not from the network's checkpoint, and a
    // missing one fails the load.
    put(information, {{"model_family", as_text(runtime.metadata["_runtime_model_family"])},
                      {"model_architecture_version", as_text(runtime.metadata["_runtime_architecture"])}});
    describe_features(information, network.checkpoint, constants, predictor);
    information.update(thread_report);
    return {runtime.predict, predictor, information};
}

TorchThreads TorchThreads::of(nb::handle settings) {
    // Filled by position, so the order must follow that of the fields.
    return {as_int(settings.attr("torch_num_threads")), as_int(settings.attr("torch_num_interop_threads"))};
}

ModelResult EnsembleMember::predict(const FeatureRing& ring, ModelTick tick, std::int64_t conversion_count) const {
    // Taken before the window is read, so the reported duration covers that as well as the
    // prediction.
    const Instant start = platform::now();
    // The size comes from the information map, so changing that entry changes how much is read: 49
    // there asks the ring for 49.
    const nb::object window = ring.read_window(tick, as_int(information["model_window_size"]));
    nb::object prediction = call_method(predictor, "predict_feature_window", window, tick, conversion_count);
    return {std::move(prediction), platform::now() - start};
}

std::vector<EnsembleMember> load_members(nb::handle settings, nb::handle checkpoints, TorchThreads threads) {
    std::optional<TorchThreads> first = threads;  // They hold for the whole process, so the first load sets them.
    return each(checkpoints, [&](nb::handle checkpoint) {
        // The exchange empties `first` as it hands it over. Of three checkpoints, the first sets
        // the threads and the other two only report them.
        return load_member(settings, checkpoint, std::exchange(first, std::nullopt));
    });
}

// An error from one predictor ends the loop, and the members after it are not reset.
void reset_members(std::span<const EnsembleMember> members) {
    for (const EnsembleMember& member : members) call_method(member.predictor, "reset");
}

// Hands out references to the members' own maps, not copies: a change made through the result
// shows in the member.
std::vector<nb::object> information_of(std::span<const EnsembleMember> members) {
    std::vector<nb::object> maps;
    for (const EnsembleMember& member : members) maps.push_back(member.information);
    return maps;
}

}  // namespace kivrel::python
