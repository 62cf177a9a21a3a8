// app.ensemble_predictor: three motion models that vote.
#include "python/inference/ensemble_member.h"
#include "python/inference/fused_prediction.h"
#include "python/inference/model_server.h"
#include "python/inference/voting_predictor.h"
#include "python/module.h"
#include "support/errors.h"

namespace kivrel::python {

template <>
struct Record<FeatureGroupKey> {
    static constexpr auto module = "app.ensemble_predictor";
    static constexpr auto name = "FeatureGroupKey";
    static constexpr std::tuple fields{
        Field{"mode", &FeatureGroupKey::mode},
        Field{"legacy_acc_units", &FeatureGroupKey::legacy_acc_units},
        Field{"channels", &FeatureGroupKey::channels},
        Field{"feature_names_fingerprint", &FeatureGroupKey::feature_names_fingerprint},
        Field{"feature_version", &FeatureGroupKey::feature_version},
        Field{"euler_policy_version", &FeatureGroupKey::euler_policy_version},
        Field{"horizontal_leveling_version", &FeatureGroupKey::horizontal_leveling_version},
    };
};

namespace {

void publish_constants(Module& module) {
    const auto set_of = [](const auto& texts) { return call(nb::handle(&PySet_Type), texts); };
    module.constant("VALID_VOTING_METHODS", set_of(names(VotingMethod{})));
    module.constant("VALID_EXECUTION_MODES", set_of(names(ExecutionMode{})));
    module.constant("VALID_FEATURE_MODES", set_of(valid_feature_modes));
    module.constant("shared_realtime_features", import_module("runtime_common.realtime_features"));
}

void publish_load_error(Module& module) {
    module.error("VotingModelLoadError", PyExc_RuntimeError, "A model could not be loaded.")
        .method(
            "__init__(self, diagnostic_code)",
            [](nb::handle self, nb::handle code) {
                call_method(PyExc_RuntimeError, "__init__", self, code);
                self.attr("diagnostic_code") = code;
            },
            "The code names the stage that failed, and is the whole message.");
}

nb::dict fuse(const std::vector<nb::object>& predictions, nb::handle method_name, nb::handle weights) {
    if (predictions.size() != model_count) throw ValueError("投票需要三个模型预测");
    const VotingMethod method = voting_method(as_text(method_name));
    return fuse_predictions({predictions[0], predictions[1], predictions[2]}, method, voting_weights(weights));
}

nb::object load_one_predictor(nb::handle settings, nb::handle checkpoint_path, std::int64_t num_threads,
                              std::int64_t interop_threads, nb::handle configure_threads) {
    const std::optional<TorchThreads> threads =
        as_bool(configure_threads) ? std::optional(TorchThreads{num_threads, interop_threads}) : std::nullopt;
    const EnsembleMember member = load_member(settings, checkpoint_path, threads);
    return to_python(std::tuple{std::tuple{member.runtime, member.predictor}, member.information});
}

void publish_loading(Module& module) {
    module.function(
        "_load_one_predictor(settings, checkpoint_path, num_threads, interop_threads, configure_threads=True)",
        load_one_predictor,
        "((predict module, runtime predictor), information) of one checkpoint, loaded onto the CPU. Raises "
        "VotingModelLoadError.");
    module.function(
        "_apply_torch_threads(predict, num_threads, interop_threads)",
        [](nb::handle predict, std::int64_t num_threads, std::int64_t interop_threads) {
            return apply_torch_threads(predict, {num_threads, interop_threads});
        },
        "Sets the PyTorch thread counts that are above zero, and reports those in force.");
    module.function("_torch_thread_meta(predict, interop_error='')", torch_thread_meta,
                    "The PyTorch thread counts in force, with the text of a refused inter-op change.");
    module.function("_force_realtime_cpu_environment()", force_realtime_cpu_environment,
                    "Hides every GPU from this process's models.");
}

void publish_fusion(Module& module) {
    module.function("normalize_weights(weights)", voting_weights,
                    "The three weights, clipped at zero and scaled to a sum of one.");
    module.function("fuse_predictions(predictions, method, weights)", fuse,
                    "One prediction map from three. A hard vote does not use the weights. A confidence or "
                    "probability that is not a finite number is refused, naming its model.");
}

void publish_features(Module& module) {
    module.record<FeatureGroupKey>("What decides whether two models can share their input features.")
        .property("identifier", [](const FeatureGroupKey& key) { return key.identifier(); }, "The group's name.");

    using Ring = const Self<FeatureRing>&;
    module.plain_class("FeatureRing", "The latest feature rows of a group, each stamped with its tick.")
        .method(
            "__init__(self, capacity, channels, shared)",
            [](nb::handle self, nb::handle capacity, nb::handle channels, nb::handle shared) {
                emplace_state<FeatureRing>(self, RingShape{as_int(capacity), as_int(channels)}, as_bool(shared));
            },
            "An empty ring of at least one slot; a shared one lives in two named blocks.")
        .property("capacity", &FeatureRing::capacity, "The number of slots.")
        .property("channels", &FeatureRing::channels, "The number of values in a row.")
        .property("shared", &FeatureRing::shared, "Whether another process can attach it.")
        .property("features", &FeatureRing::features, "A float32 view of the rows, by slot.")
        .property("ticks", &FeatureRing::ticks, "An int64 view of each slot's tick; -1 for an empty slot.")
        .method("write(self, tick, feature)", &FeatureRing::write, "Stores the row of a tick.")
        .method(
            "read_window(self, end_tick, length)",
            [](Ring self, nb::handle end_tick, nb::handle length) {
                return self->read_window(as_int(end_tick), as_int(length));
            },
            "A copy of the rows that end at the tick, oldest first. All must be there.")
        .method("reset(self)", &FeatureRing::reset, "Empties every slot.")
        .method("descriptor(self)", &FeatureRing::descriptor, "What another process needs to attach the ring.")
        .method("close(self)", &FeatureRing::close, "Gives up the memory and removes the blocks' names.");

    module.function(
        "_read_ring_window(features, ticks, capacity, end_tick, length)",
        [](nb::handle features, nb::handle ticks, nb::handle capacity, nb::handle end_tick, nb::handle length) {
            return read_ring_window(features, ticks, as_int(capacity), as_int(end_tick), as_int(length));
        },
        "A copy of the rows that end at the tick, from a ring's two arrays, oldest first. All must be there.");
}

using Predictor = const Self<VotingPredictor>&;

void construct(nb::handle self, nb::handle settings, nb::handle checkpoints) {
    emplace_state<VotingPredictor>(self, settings, VotingOptions::read(settings, checkpoints));
    self.attr("settings") = settings;
}

ModelTick as_tick(nb::handle tick) { return with_headroom(as_int(tick)); }

/// A negative index names no model either.
ModelIndices as_model_indices(nb::handle indices) {
    return each(indices, [](nb::handle index) { return static_cast<std::size_t>(as_int(index)); });
}

/// None for a model that did not run, else (prediction, milliseconds).
nb::list model_results(const ModelResults& results) {
    nb::list entries;
    for (const std::optional<ModelResult>& result : results) {
        entries.append(result ? to_python(std::tuple{result->prediction, result->elapsed}) : nb::none());
    }
    return entries;
}

auto predict_due_in(ExecutionMode where) {
    return [where](Predictor self, nb::handle due_indices) {
        return model_results(self->predict_due(as_model_indices(due_indices), where));
    };
}

void publish_predictor(Module& module) {
    module.plain_class("VotingPredictor", "Runs three models on the stream of points and fuses their predictions.")
        .method("__init__(self, settings, checkpoints)", construct,
                "Loads the three checkpoints, here or in a model process, and checks them against one another.")
        .property(
            "checkpoints", [](Predictor self) { return self->options().checkpoints; }, "The three paths, as texts.")
        .property(
            "method", [](Predictor self) { return self->options().method; }, "One of VALID_VOTING_METHODS.")
        .property(
            "execution_mode", [](Predictor self) { return self->options().execution_mode; },
            "One of VALID_EXECUTION_MODES.")
        .property(
            "weights", [](Predictor self) { return self->options().weights; }, "The normalised weights.")
        .property("total_points", &VotingPredictor::total_points, "The points fed since the last reset.")
        .property(
            "window_size", [](Predictor self) { return self->schedule().window_size(); },
            "The largest of the models' windows.")
        .property("model_meta", &VotingPredictor::model_meta, "A map of information for each model.")
        .method(
            "due_model_indices_at(self, tick)",
            [](Predictor self, nb::handle tick) { return to_list(self->schedule().due_at(as_tick(tick))); },
            "The models that run when total_points reaches the tick.")
        .method(
            "prediction_due_at(self, tick)",
            [](Predictor self, nb::handle tick) { return self->schedule().primary_due_at(as_tick(tick)); },
            "Whether the first model runs at the tick.")
        .method("reset(self)", &VotingPredictor::reset, "Forgets the points and the predictions; keeps the models.")
        .method("add_point(self, point, allow_prediction=True)", &VotingPredictor::add_point,
                "Feeds one point and runs the models that are due. Returns the fused prediction if there is a new one.")
        .method("close(self)", &VotingPredictor::close, "Ends the model process and frees the rings. May be repeated.")
        .method("get_meta(self)", &VotingPredictor::get_meta, "A new map of what was loaded and how it runs.")
        .method(
            "_due_model_indices(self)", [](Predictor self) { return to_list(self->due_now()); },
            "The models due at the tick of the latest point.")
        .method("_write_feature_groups(self, point)", &VotingPredictor::write_features,
                "Writes the point's row of each feature group at the tick of the latest point.")
        .method("_predict_due_single(self, due_indices)", predict_due_in(ExecutionMode::single_worker),
                "Runs the due models here, one after another: None or (prediction, milliseconds) for each model.")
        .method("_predict_due_multi(self, due_indices)", predict_due_in(ExecutionMode::multi_worker),
                "Runs the due models in the model process: None or (prediction, milliseconds) for each model.")
        .class_method(
            "_feature_group_key(cls, meta)",
            [](nb::handle /*cls*/, nb::handle meta) { return feature_group_key(meta); },
            "The FeatureGroupKey of one model's information map.");

    // Published only because a spawned process finds its entry by name.
    module.function("_shared_worker_main(connection, settings, checkpoints, num_threads, interop_threads)",
                    serve_models, "The body of the model process.");

    module.function(
        "_run_parallel_model_requests(executor, requests, predictors, model_meta, ring_arrays, tick)",
        [](nb::handle executor, nb::handle requests, nb::handle predictors, nb::handle model_meta,
           nb::handle ring_arrays, nb::handle tick) {
            return run_parallel_model_requests(executor, requests, predictors, model_meta, ring_arrays, as_int(tick));
        },
        "Runs the requested (index, conversion count) pairs side by side; the results in the order of the requests.");
    module.function(
        "_predict_shared_model(index, predictor, meta, ring_arrays, tick, conversion_count)",
        [](nb::handle index, nb::handle predictor, nb::handle meta, nb::handle ring_arrays, nb::handle tick,
           nb::handle conversion_count) {
            return predict_shared_model(as_int(index), predictor, meta, ring_arrays, as_int(tick),
                                        as_int(conversion_count));
        },
        "Runs one model on its window from the shared rings: (index, prediction, milliseconds).");
}

}  // namespace

NB_MODULE(ensemble_predictor, handle) {
    Module module(handle, "A voting ensemble of three motion models.", {"app.model_refs", "app.checkpoint_loaders"});
    publish_constants(module);
    publish_load_error(module);
    publish_loading(module);
    publish_fusion(module);
    publish_features(module);
    publish_predictor(module);
}

}  // namespace kivrel::python
