#include "python/inference/voting_predictor.h"

#include <set>

#include "python/inference/fused_prediction.h"
#include "python/inference/maps.h"
#include "python/inference/model_process.h"
#include "python/inference/model_reference.h"

namespace kivrel::python {
namespace {

/// A reference's printed form is not its path.
nb::object checkpoint_text(nb::handle checkpoint) {
    const nb::object text =
        is_model_reference(checkpoint) ? checkpoint.attr(interned("display_name")) : python_text(checkpoint);
    return call_method(text, "strip");
}

std::unique_ptr<ModelRunner> make_runner(ExecutionMode mode) {
    if (mode == ExecutionMode::multi_worker) return std::make_unique<ModelProcess>();
    return std::make_unique<InProcessModels>();
}

nb::object label_contract(nb::handle model) {
    return to_python(std::tuple{entry_or_none(model, "label_schema_version"), entry_or_none(model, "num_classes"),
                                entry_or_none(model, "label_map"), entry_or_none(model, "idx_to_label")});
}

void require_one_label_contract(std::span<const nb::object> models) {
    const nb::object& primary = models[primary_model];
    const auto agrees = [contract = label_contract(primary)](nb::handle model) {
        return contract.equal(label_contract(model));
    };
    if (!as_bool(entry_or_none(primary, "labels")) || !std::ranges::all_of(models, agrees)) {
        throw ValueError("三个 checkpoint 的完整标签契约不一致");
    }
}

Schedule schedule_of(std::span<const nb::object> models) {
    PerModel<Cadence> cadences{};
    std::ranges::transform(models, cadences.begin(), [](nb::handle model) {
        return Cadence{as_int(model["window_size"]), as_int(model["stride"])};
    });
    return Schedule(cadences);
}

}  // namespace

VotingOptions VotingOptions::read(nb::handle settings, nb::handle checkpoints) {
    std::vector<nb::object> texts = from_python<std::vector<nb::object>>(checkpoints);
    if (texts.size() != model_count) throw ValueError("必须选择三个 checkpoint");
    std::ranges::transform(texts, texts.begin(), checkpoint_text);
    const std::string method_name = as_text(settings.attr(interned("voting_method")));
    const std::string mode_name = as_text(settings.attr(interned("voting_execution_mode")));
    const VotingMethod method = voting_method(method_name);
    const std::optional<ExecutionMode> mode = named<ExecutionMode>(mode_name);
    if (!mode) throw ValueError("未知投票执行方式: " + mode_name);
    const VotingWeights weights = voting_weights(settings.attr(interned("voting_weights")));
    return {to_list(texts), method, *mode, weights};
}

VotingPredictor::VotingPredictor(nb::handle settings, VotingOptions options)
    : options_(std::move(options)), runner_(make_runner(options_.execution_mode)) {
    try {
        load(settings);
    } catch (const std::exception&) {
        close();
        throw;
    }
}

void VotingPredictor::load(nb::handle settings) {
    information_ = runner_->load(settings, options_.checkpoints);
    require_one_label_contract(information_);
    schedule_ = schedule_of(information_);
    features_.emplace(information_, import_module("app.ensemble_predictor").attr(interned("shared_realtime_features")),
                      options_.execution_mode == ExecutionMode::multi_worker);
    runner_->connect(*features_);
}

std::optional<nb::dict> VotingPredictor::add_point(nb::handle point, bool allow_prediction) {
    require_open();
    features_->add_point(++tick_, point);
    const ModelIndices due = schedule_->due_at(tick_);
    if (due.empty() || !allow_prediction) return std::nullopt;
    const ModelResults results = runner_->predict(*features_, tick_, due, requests_);
    remember(results);
    return results[primary_model] ? vote() : std::nullopt;
}

void VotingPredictor::write_features(nb::handle point) {
    require_open();
    features_->add_point(tick_, point);
}

ModelResults VotingPredictor::predict_due(const ModelIndices& due, ExecutionMode where) {
    require_open();
    const bool out_of_range = std::ranges::any_of(due, [](std::size_t model) { return model >= model_count; });
    if (where != options_.execution_mode) {
        if (where == ExecutionMode::multi_worker) throw Error("shared model worker topology is invalid");
        if (due.empty()) return {};
    }
    if (out_of_range || where != options_.execution_mode) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        throw nb::python_error();
    }
    return runner_->predict(*features_, tick_, due, requests_);
}

void VotingPredictor::reset() {
    require_open();
    tick_ = 0;
    latest_ = {};
    requests_ = {};
    features_->reset();
    runner_->reset();
}

void VotingPredictor::close() {
    closed_ = true;
    runner_->close();
    if (features_) features_->close();
}

void VotingPredictor::require_open() const {
    if (closed_) throw Error("投票预测器已关闭");
}

void VotingPredictor::remember(const ModelResults& results) {
    auto latest = latest_;  // Either all of a tick's predictions are kept or none.
    for (std::size_t model = 0; model < model_count; ++model) {
        if (const auto& result = results[model]) latest[model] = {copy_map(result->prediction), result->elapsed, tick_};
    }
    latest_ = std::move(latest);
}

std::optional<nb::dict> VotingPredictor::vote() const {
    PerModel<nb::object> predictions;
    nb::list models;
    for (std::size_t model = 0; model < model_count; ++model) {
        const std::optional<Prediction> latest = latest_[model];
        if (!latest) return std::nullopt;
        predictions[model] = latest->map;
        models.append(describe_model(model, *latest));
    }
    nb::dict fused = fuse_predictions(predictions, options_.method, options_.weights);
    put(fused, {{"voting_enabled", true}});
    describe_execution(fused);
    put(fused, {{"prediction_tick", tick_}, {"voting_models", models}});
    return fused;
}

void VotingPredictor::describe_execution(nb::handle map) const {
    const bool in_process = options_.execution_mode == ExecutionMode::single_worker;
    put(map,
        {{"voting_execution_mode", options_.execution_mode},
         {"inference_device", "cpu"},
         {"worker_topology", in_process ? "in_process_sequential" : "shared_process_threads"},
         {"worker_process_count", in_process ? 0 : 1},
         {"worker_thread_count", in_process ? 1 : model_count},
         {"voting_schedule_mode", schedule_->synchronized() ? "synchronized_same_stride" : "primary_with_latest"}});
}

nb::dict VotingPredictor::describe_model(std::size_t model, const Prediction& latest) const {
    const nb::object& information = information_[model];
    return make_dict({{"index", model + 1},
                      {"checkpoint", information["checkpoint"]},
                      {"mode", information["mode"]},
                      {"model_family", entry_or_none(information, "model_family")},
                      {"model_architecture_version", entry_or_none(information, "model_architecture_version")},
                      {"label", entry_or_none(latest.map, "label")},
                      {"confidence", entry_or_none(latest.map, "confidence")},
                      {"probabilities", entry_or_none(latest.map, "probabilities")},
                      {"inference_ms", latest.elapsed},
                      {"prediction_tick", latest.tick},
                      {"fresh", latest.tick == tick_},
                      {"age_ticks", tick_ - latest.tick},
                      {"feature_cache_group", information["feature_cache_group"]},
                      {"prediction_requests", requests_[model]}});
}

nb::list VotingPredictor::model_meta() const {
    nb::list copies;
    for (const nb::object& model : information_) copies.append(copy_map(model));
    return copies;
}

nb::dict VotingPredictor::get_meta() const {
    std::set<std::string> open_groups;
    if (!closed_) {
        for (const FeatureGroup& group : features_->groups()) open_groups.insert(group.key.identifier());
    }
    const nb::object& primary = information_[primary_model];
    nb::dict meta = make_dict({{"mode", primary["mode"]},
                               {"feature_input_mode", primary["mode"]},
                               {"device", primary["device"]},
                               {"window_size", schedule_->window_size()},
                               {"stride", primary["stride"]},
                               {"window_size_source", "voting.max_checkpoint.window_size"},
                               {"stride_source", "voting.model1.stride"},
                               {"voting_enabled", true},
                               {"voting_method", options_.method}});
    describe_execution(meta);
    put(meta, {{"feature_cache_groups", to_list(open_groups)},
               {"voting_weights", to_list(options_.weights)},
               {"voting_models", model_meta()},
               {"torch_num_threads", entry_or_none(primary, "torch_num_threads")},
               {"torch_num_interop_threads", entry_or_none(primary, "torch_num_interop_threads")}});
    return meta;
}

}  // namespace kivrel::python
