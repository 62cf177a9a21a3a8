#include "python/inference/model_process.h"

#include "python/inference/load_error.h"
#include "python/inference/maps.h"
#include "support/on_exit.h"

namespace kivrel::python {
namespace {

constexpr Seconds load_limit{120.0};
constexpr Seconds configure_limit{10.0};
constexpr Seconds reply_limit{5.0};
constexpr Seconds exit_limit{1.0};

/// Accepts one result for each due model and nothing else.
ModelResults results_of(nb::handle triples, ModelIndices awaited) {
    ModelResults results;
    for (const nb::handle triple : triples) {
        const auto [index, prediction, elapsed] = unpack<3>(triple);
        const auto model = static_cast<std::size_t>(as_int(index));
        if (std::erase(awaited, model) == 0) throw Error("shared model worker returned an unexpected model result");
        if (prediction.is_none()) throw Error("shared model worker returned an empty due result");
        results[model] = ModelResult{prediction, Milliseconds{as_float(elapsed)}};
    }
    if (!awaited.empty()) throw Error("shared model worker returned an incomplete result set");
    return results;
}

}  // namespace

ModelProcess::Child ModelProcess::start(nb::handle settings, nb::handle checkpoints) {
    const nb::object spawning = call_method(import_module("multiprocessing"), "get_context", "spawn");
    const auto ends = unpack<2>(call_method(spawning, "Pipe", keyword("duplex", true)));
    const nb::object& child_end = ends[1];
    // While we hold the child's end open too, its death would not show as the end of the stream.
    const OnExit let_go([&] { ignoring_errors([&] { ModelPipe(child_end).close(); }); });

    const TorchThreads threads = TorchThreads::of(settings);
    const nb::object process = call_method(
        spawning, "Process", keyword("target", import_module("app.ensemble_predictor").attr("_shared_worker_main")),
        keyword("args", std::tuple{child_end, settings, checkpoints, threads.intra_op, threads.inter_op}),
        keyword("daemon", true));
    call_method(process, "start");
    return {process, ModelPipe(ends[0])};
}

ModelProcess::Child ModelProcess::child() const {
    if (!child_) throw Error("shared model worker topology is invalid");
    return *child_;
}

std::vector<nb::object> ModelProcess::load(nb::handle settings, nb::handle checkpoints) {
    child_ = start(settings, checkpoints);
    const PipeMessage reply = child().pipe.receive_within(load_limit, "shared model worker load timed out");
    if (reply.is("error")) raise_load_error(as_text(reply.field(1)));
    std::vector<nb::object> information;
    if (reply.is("loaded")) information = from_python<std::vector<nb::object>>(reply.field(1));
    if (information.size() != model_count) throw Error("shared model worker returned invalid load metadata");
    return information;
}

void ModelProcess::connect(const FeatureHub& features) {
    const nb::dict descriptors;
    for (const FeatureGroup& group : features.groups()) {
        put(descriptors, {{group.key.identifier(), group.ring.descriptor()}});
    }
    PerModel<std::string> groups;
    for (std::size_t model = 0; model < model_count; ++model) groups[model] = features.group_of(model).key.identifier();

    const ModelPipe pipe = child().pipe;
    pipe.send("configure_rings", descriptors, to_list(groups));
    const PipeMessage reply = pipe.receive_within(configure_limit, "shared model worker ring configuration timed out");
    if (reply.is("error")) throw Error("shared model worker ring configuration failed: " + as_text(reply.field(1)));
    if (!reply.is("configured")) throw Error("shared model worker returned invalid ring configuration response");
}

ModelResults ModelProcess::predict(const FeatureHub& features, ModelTick tick, const ModelIndices& due,
                                   PerModel<std::int64_t>& requests) {
    const Child worker = child();
    if (!worker.is_alive()) throw Error("shared model worker process has exited");
    nb::list pairs;
    for (const std::size_t model : due) {
        pairs.append(to_python(std::tuple{model, features.group_of(model).conversion_count}));
        ++requests[model];
    }
    worker.pipe.send("predict", tick, pairs);

    const PipeMessage reply = worker.pipe.receive_within(reply_limit, "shared model worker inference timed out");
    if (reply.is("error")) throw Error("shared model worker inference failed: " + as_text(reply.field(1)));
    if (!reply.is("results") || as_int(reply.field(1)) != tick) {
        throw Error("shared model worker inference response is out of sync");
    }
    return results_of(reply.field(2), due);
}

void ModelProcess::reset() {
    const ModelPipe pipe = child().pipe;
    pipe.send("reset");
    if (!pipe.receive_within(reply_limit, "模型1重置超时").is("reset")) throw Error("模型1重置失败");
}

void ModelProcess::close() {
    const std::optional<Child> worker = std::exchange(child_, std::nullopt);
    if (!worker) return;
    const OnExit hang_up([&] { ignoring_errors([&] { worker->pipe.close(); }); });
    ignoring_errors([&] { worker->pipe.send("stop"); });
    call_method(worker->process, "join", exit_limit);
    if (!worker->is_alive()) return;
    call_method(worker->process, "terminate");
    call_method(worker->process, "join", exit_limit);
}

}  // namespace kivrel::python
