#include "python/inference/model_server.h"

#include <cstdlib>
#include <map>

#include "platform/clock.h"
#include "python/function.h"
#include "python/inference/ensemble_member.h"
#include "python/inference/maps.h"
#include "python/inference/model_pipe.h"
#include "python/inference/model_reference.h"
#include "support/on_exit.h"

namespace kivrel::python {
namespace {

nb::object python_function(std::string_view signature, auto body) {
    return make_function(import_module("app.ensemble_predictor"), "", signature, Native(std::move(body), Gil::held),
                         "");
}

/// The pipe tells of the parent's death only while we wait on it, and not during a long load or in a model that
/// hangs. Nothing here needs saving, so the process just ends.
void end_with_parent() {
    const nb::object parent = call_method(import_module("multiprocessing"), "parent_process");
    if (parent.is_none()) return;
    const nb::object watch = python_function("watch_parent()", [parent] {
        call_method(parent, "join");
        std::_Exit(EXIT_FAILURE);
    });
    call_method(call_method(import_module("threading"), "Thread", keyword("target", watch), keyword("daemon", true)),
                "start");
}

/// Each group's ring, as the triple (features, ticks, capacity) of arrays over the predictor's blocks. The arrays keep
/// the blocks mapped; the names are the predictor's to remove.
nb::dict attach_rings(nb::handle descriptors) {
    nb::dict ring_arrays;
    for (const auto [group, descriptor] : copy_map(descriptors)) {
        const FeatureRing ring = FeatureRing::attach(descriptor);
        put(ring_arrays, {{as_text(group), std::tuple{ring.features(), ring.ticks(), ring.capacity()}}});
    }
    return ring_arrays;
}

/// A thread for each model. PyTorch gives up the GIL while it computes, so they do run side by side.
class ModelPool {
public:
    explicit ModelPool(std::size_t models)
        : executor_(call_method(import_module("concurrent.futures"), "ThreadPoolExecutor", models,
                                keyword("thread_name_prefix", "kivrel-model"))) {}
    ModelPool(const ModelPool&) = delete;
    ModelPool& operator=(const ModelPool&) = delete;

    /// Waits for the models that are running and drops those that have not started.
    ~ModelPool() {
        ignoring_errors([&] { call_method(executor_, "shutdown", keyword("cancel_futures", true)); });
    }

    nb::handle executor() const { return executor_; }

private:
    nb::object executor_;
};

class ModelServer {
public:
    explicit ModelServer(ModelPipe pipe) : pipe_(std::move(pipe)) {}

    void load(nb::handle settings, nb::handle checkpoints, TorchThreads threads) {
        members_ = load_members(settings, checkpoints, threads);
        for (const EnsembleMember& member : members_) {
            predictors_.append(member.predictor);
            information_.append(member.information);
        }
        pipe_.send("loaded", information_);
    }

    void serve() {
        for (PipeMessage request = pipe_.receive(); !request.is("stop"); request = pipe_.receive()) {
            if (!pool_) {
                configure(request);
            } else if (request.is("predict")) {
                predict(request);
            } else if (request.is("reset")) {
                reset_members(members_);
                pipe_.send("reset");
            }
        }
    }

private:
    void configure(const PipeMessage& request) {
        if (!request.is("configure_rings")) throw Error("worker did not receive shared feature ring configuration");
        ring_arrays_ = attach_rings(request.field(1));
        for (std::size_t model = 0; const nb::handle group : request.field(2)) {
            put(call_method(information_, "__getitem__", model++), {{"feature_cache_group", python_text(group)}});
        }
        pool_.emplace(members_.size());
        pipe_.send("configured");
    }

    void predict(const PipeMessage& request) const {
        const ModelTick tick = as_int(request.field(1));
        nb::list requests;
        for (const nb::handle pair : request.field(2)) {
            const auto [model, conversion_count] = unpack<2>(pair);
            requests.append(to_python(std::tuple{as_int(model), as_int(conversion_count)}));
        }
        pipe_.send(
            "results", tick,
            run_parallel_model_requests(pool_->executor(), requests, predictors_, information_, ring_arrays_, tick));
    }

    ModelPipe pipe_;
    std::vector<EnsembleMember> members_;
    nb::list predictors_;
    /// The process's own copies, which learn their groups from the ring configuration.
    nb::list information_;
    nb::dict ring_arrays_;
    std::optional<ModelPool> pool_;
};

std::string diagnostic_code(const std::exception_ptr& failure) {
    const std::optional<nb::object> code = find_attribute(python_exception(failure), "diagnostic_code");
    return code ? as_text(*code) : "VOTING_WORKER_FAILED";
}

}  // namespace

nb::object predict_shared_model(std::int64_t index, nb::handle predictor, nb::handle meta, nb::handle ring_arrays,
                                ModelTick tick, std::int64_t conversion_count) {
    const Instant start = platform::now();
    const auto [features, ticks, capacity] = unpack<3>(ring_arrays[python_text(meta["feature_cache_group"])]);
    const nb::object window =
        read_ring_window(features, ticks, as_int(capacity), tick, as_int(meta["model_window_size"]));
    const nb::object prediction = call_method(predictor, "predict_feature_window", window, tick, conversion_count);
    return to_python(std::tuple{index, prediction, Milliseconds(platform::now() - start)});
}

nb::list run_parallel_model_requests(nb::handle executor, nb::handle requests, nb::handle predictors,
                                     nb::handle model_meta, nb::handle ring_arrays, ModelTick tick) {
    const nb::object run_model = import_module("app.ensemble_predictor").attr("_predict_shared_model");
    std::vector<nb::object> tasks;
    try {
        for (const nb::handle request : requests) {
            const auto [model, conversion_count] = unpack<2>(request);
            tasks.push_back(call_method(executor, "submit", run_model, model, predictors[model], model_meta[model],
                                        ring_arrays, tick, conversion_count));
        }
        nb::list results;
        for (const nb::object& task : tasks) results.append(call_method(task, "result"));
        return results;
    } catch (...) {
        for (const nb::object& task : tasks) ignoring_errors([&] { call_method(task, "cancel"); });
        throw;
    }
}

void force_realtime_cpu_environment() { put(import_module("os").attr("environ"), {{"CUDA_VISIBLE_DEVICES", ""}}); }

void serve_models(nb::object connection, nb::handle settings, nb::handle checkpoints, std::int64_t num_threads,
                  std::int64_t interop_threads) {
    const ModelPipe pipe(std::move(connection));
    const OnExit hang_up([&] { ignoring_errors([&] { pipe.close(); }); });
    ModelServer server(pipe);  // Outlives the report, which must not wait for a model that is still running.
    try {
        end_with_parent();
        force_realtime_cpu_environment();
        server.load(settings, checkpoints, {num_threads, interop_threads});
        server.serve();
    } catch (const std::exception&) {
        ignoring_errors([&] { pipe.send("error", diagnostic_code(std::current_exception())); });
    }
    // The process ends once this returns, and its host waits for that. Moved out of the collector's sight, the
    // models' objects are not walked again by every collection of the interpreter's exit, which took it a second.
    ignoring_errors([] { call_method(import_module("gc"), "freeze"); });
}

}  // namespace kivrel::python
