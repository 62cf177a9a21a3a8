/*
 * Runs one session from loading to winding down and turns failures into messages for the host. A
 * failed load winds down first and then reports; a failure while serving is reported first, after
 * the arbiter is told to stop, and then winds down. Either way the arbiter is stopped before the
 * predictor is closed.
 */
#include "python/realtime/worker/session.h"

#include "python/qt.h"
#include "python/realtime/worker/arbiter.h"
#include "python/realtime/worker/entries.h"
#include "python/realtime/worker/loop.h"

namespace kivrel::python::worker {
namespace {

/// A step of winding down. Its failure goes to `sys.unraisablehook`, and the later steps still happen.
void attempt(const Worker& worker, auto step) {
    try {
        step();
    } catch (const std::exception&) {
        // `PyErr_SetRaisedException` takes over the reference, hence the `release`. The error must
        // be set before `PyErr_WriteUnraisable`, which reports and clears it.
        PyErr_SetRaisedException(python_exception(std::current_exception()).release().ptr());
        parked_at_exit([&] { return PyErr_WriteUnraisable(worker.ptr()), true; });
    }
}

std::string diagnostic_code(const std::exception_ptr& failure) {
    const nb::object error = python_exception(failure);
    // Only this class is asked for its own code; other errors get the fallback text.
    const bool has_code =
        nb::isinstance(error, import_module("app.ensemble_predictor").attr(interned("VotingModelLoadError")));
    return has_code ? as_text(error.attr(interned("diagnostic_code"))) : std::string(load_diagnostic_fallback);
}

class Session {
public:
    explicit Session(Worker worker) : worker_(std::move(worker)) {}

    void run() {
        worker_->running = true;
        try {
            load();
        } catch (const std::exception&) {
            wind_down();
            emit(worker_, "status", "模型加载诊断代码: " + diagnostic_code(std::current_exception()));
            emit(worker_, "error", public_error::load);
            return;
        }
        try {
            serve(worker_, predictor_.value());
        } catch (const MappingFailure&) {
            abort(public_error::mapping);
        } catch (const std::exception&) {
            abort(public_error::runtime);
        }
        wind_down();
        emit(worker_, "status", "推理已停止");
    }

private:
    void load() {
        const nb::dict information = load_predictor(worker_, predictor_);
        start_arbiter(worker_,
                      as_text(true_entry_or(information, "feature_input_mode", worker_.attr(interned("mode")))));
        // Sent last, so the host hears "loaded" only once the arbiter has been started.
        emit(worker_, "loaded", information);
    }

    /// Left alone, the arbiter would go on driving the last direction.
    void abort(std::string_view text) {
        worker_->running = false;
        attempt(worker_, [&] { worker_->tell_arbiter("force_stop"); });
        attempt(worker_, [&] { emit(worker_, "error", text); });
    }

    void wind_down() {
        // Repeats what `abort` may have done, because a load failure or a normal stop comes here
        // without it.
        worker_->running = false;
        attempt(worker_, [&] { worker_->stop_arbiter(); });
        attempt(worker_, [&] {
            // Empty if loading failed before a predictor existed.
            if (predictor_) predictor_->close();
        });
    }

    Worker worker_;
    std::optional<Predictor> predictor_;
};

}  // namespace

void run_session(const Worker& worker) {
    if (worker.attr(interned("settings")).is_none()) {
        emit(worker, "error", "推理配置为空");
        return;
    }
    Session(worker).run();
}

}  // namespace kivrel::python::worker
