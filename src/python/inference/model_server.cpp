#include "python/inference/model_server.h"

#include <cstdlib>
#include <map>

#include "python/function.h"
#include "python/inference/ensemble_member.h"
#include "python/inference/maps.h"
#include "python/inference/model_pipe.h"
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

/// Through `os.environ`, so that Python's copy of the environment changes along with the process's.
void force_cpu() { put(import_module("os").attr("environ"), {{"CUDA_VISIBLE_DEVICES", ""}}); }

/// The ring of each model, in model order.
std::vector<FeatureRing> attach_rings(nb::handle descriptors, nb::handle model_groups) {
    std::map<std::string, FeatureRing> rings;
    for (const auto [group, descriptor] : copy_map(descriptors)) {
        rings.emplace(as_text(group), FeatureRing::attach(descriptor));
    }
    return each(model_groups, [&](nb::handle group) { return rings.at(as_text(group)); });
}

/// A thread for each model. PyTorch gives up the GIL while it computes, so they do run side by side.
class ModelPool {
public:
    ModelPool(std::vector<EnsembleMember> members, std::vector<FeatureRing> rings)
        : executor_(call_method(import_module("concurrent.futures"), "ThreadPoolExecutor", members.size(),
                                keyword("thread_name_prefix", "kivrel-model"))),
          run_model_(python_function("run_model(model, tick, conversion_count)",
                                     [members = std::move(members), rings = std::move(rings)](
                                         std::size_t model, ModelTick tick, std::int64_t conversion_count) {
                                         const ModelResult result =
                                             members.at(model).predict(rings.at(model), tick, conversion_count);
                                         return std::tuple{model, result.prediction, result.elapsed};
                                     })) {}
    ModelPool(const ModelPool&) = delete;
    ModelPool& operator=(const ModelPool&) = delete;

    /// Waits for the models that are running and drops those that have not started.
    ~ModelPool() {
        ignoring_errors([&] { call_method(executor_, "shutdown", keyword("cancel_futures", true)); });
    }

    /// The results in the order of the requests.
    nb::list run(ModelTick tick, nb::handle requests) const {
        const std::vector<nb::object> tasks = each(requests, [&](nb::handle request) {
            const auto [model, conversion_count] = unpack<2>(request);
            return call_method(executor_, "submit", run_model_, as_int(model), tick, as_int(conversion_count));
        });
        nb::list results;
        for (const nb::object& task : tasks) results.append(call_method(task, "result"));
        return results;
    }

private:
    nb::object executor_;
    nb::object run_model_;
};

class ModelServer {
public:
    explicit ModelServer(ModelPipe pipe) : pipe_(std::move(pipe)) {}

    void load(nb::handle settings, nb::handle checkpoints, TorchThreads threads) {
        members_ = load_members(settings, checkpoints, threads);
        pipe_.send("loaded", to_list(information_of(members_)));
    }

    void serve() {
        for (PipeMessage request = pipe_.receive(); !request.is("stop"); request = pipe_.receive()) {
            if (!pool_) {
                configure(request);
            } else if (request.is("predict")) {
                const ModelTick tick = as_int(request.field(1));
                pipe_.send("results", tick, pool_->run(tick, request.field(2)));
            } else if (request.is("reset")) {
                reset_members(members_);
                pipe_.send("reset");
            }
        }
    }

private:
    void configure(const PipeMessage& request) {
        if (!request.is("configure_rings")) throw Error("worker did not receive shared feature ring configuration");
        pool_.emplace(members_, attach_rings(request.field(1), request.field(2)));
        pipe_.send("configured");
    }

    ModelPipe pipe_;
    std::vector<EnsembleMember> members_;
    std::optional<ModelPool> pool_;
};

std::string diagnostic_code(const std::exception_ptr& failure) {
    const std::optional<nb::object> code = find_attribute(python_exception(failure), "diagnostic_code");
    return code ? as_text(*code) : "VOTING_WORKER_FAILED";
}

}  // namespace

void serve_models(nb::object connection, nb::handle settings, nb::handle checkpoints, std::int64_t num_threads,
                  std::int64_t interop_threads) {
    const ModelPipe pipe(std::move(connection));
    const OnExit hang_up([&] { ignoring_errors([&] { pipe.close(); }); });
    ModelServer server(pipe);  // Outlives the report, which must not wait for a model that is still running.
    try {
        end_with_parent();
        force_cpu();
        server.load(settings, checkpoints, {num_threads, interop_threads});
        server.serve();
    } catch (const std::exception&) {
        ignoring_errors([&] { pipe.send("error", diagnostic_code(std::current_exception())); });
    }
}

}  // namespace kivrel::python
