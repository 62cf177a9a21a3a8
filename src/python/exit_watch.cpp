#include "python/exit_watch.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "python/errors.h"
#include "python/exit_runner.h"
#include "python/qt.h"
#include "python/watched_module.h"

namespace kivrel::python {
namespace {

/// Whatever one object does, the others are still settled.
void attempt(void (*step)(nb::handle), nb::handle instance) {
    if (!step) return;
    try {
        step(instance);
    } catch (...) {
        report_unraisable(std::current_exception(), instance);
    }
}

/// An interrupt that came while the wait had no way to take it would otherwise surface at some later call.
void raise_pending_interrupt() {
    if (PyErr_CheckSignals() < 0) throw nb::python_error();
}

/// The objects of one module that may still run as the interpreter exits, each known only weakly: the ending holds
/// one only while it settles it, so that what the host reaches only through it is still finalised as Python exits.
/// Guarded by the GIL.
class ExitWatch {
public:
    explicit ExitWatch(ExitSteps steps) : steps_(steps) {}

    /// Once the ending has begun, an object is settled at once as far as the ending got, and waited for later.
    void watch(nb::handle instance) {
        if (resting_) attempt(steps_.rest, instance);
        if (asked_) attempt(steps_.ask_to_stop, instance);
        std::erase_if(watched_, [](const nb::weakref& watched) { return call(watched).is_none(); });
        watched_.emplace_back(instance);
    }

    void rest_all() {
        resting_ = true;
        for_each_alive(steps_.rest);
    }

    void ask_all() {
        asked_ = true;
        for_each_alive(steps_.ask_to_stop);
    }

    /// The names of those not seen to end, and whether an interrupt cut the wait for one of them short.
    std::tuple<std::vector<std::string>, bool> wait_all(std::int64_t deadline_ns) const {
        if (!steps_.wait_until) return {};
        const Instant deadline{Nanoseconds(deadline_ns)};
        std::vector<std::string> still_running;
        bool interrupted = false;
        for (const nb::weakref& watched : std::vector(watched_)) {
            const nb::object instance = call(watched);
            if (instance.is_none()) continue;  // Gone, and its thread with it.
            bool ended = false;
            bool interrupt = false;
            try {
                ended = steps_.wait_until(instance, deadline);
                raise_pending_interrupt();
            } catch (...) {
                interrupt = is_interrupt(std::current_exception());
                if (!interrupt) report_unraisable(std::current_exception(), instance);
            }
            if (ended) continue;
            still_running.push_back(thread_name(instance));
            interrupted = interrupted || interrupt;
        }
        return {std::move(still_running), interrupted};
    }

private:
    // A step gives up the GIL, so another thread may watch a new object meanwhile: that one is settled by `watch`.
    void for_each_alive(void (*step)(nb::handle)) const {
        for (const nb::weakref& watched : std::vector(watched_)) {
            if (const nb::object instance = call(watched); !instance.is_none()) attempt(step, instance);
        }
    }

    const ExitSteps steps_;
    std::vector<nb::weakref> watched_;
    bool resting_ = false;
    bool asked_ = false;
};

/// Plain C calls, which take no pending interrupt as a Python function does on entry: once the ending has begun,
/// nothing may keep the outputs from their rest, nor the threads from being asked to stop.
template <void (ExitWatch::*step)()>
void uninterrupted(PyObject* watch) noexcept {
    try {
        (Self<ExitWatch>(watch).state().*step)();
    } catch (...) {
        report_unraisable(std::current_exception(), watch);
    }
}

constinit const UninterruptedSteps uninterrupted_steps{.rest = uninterrupted<&ExitWatch::rest_all>,
                                                       .ask_to_stop = uninterrupted<&ExitWatch::ask_all>};

}  // namespace

void publish_exit_watch(Module& module, ExitSteps steps) {
    Class watch_class = module.plain_class("_ExitWatch", "Settles this module's running objects at exit.");
    watch_class.method("_wait(self, deadline_ns)", &ExitWatch::wait_all,
                       "Waits for each, until the monotonic deadline at most: the names of those not seen to end, and "
                       "whether an interrupt cut a wait short.");
    const nb::object watch = call(watch_class.type());
    emplace_state<ExitWatch>(watch, steps);
    module.constant(watch_attribute, watch);
    module.constant(steps_attribute, nb::capsule(&uninterrupted_steps, steps_capsule));
    publish_exit_runner(module);
}

void watch_until_exit(const char* module, nb::handle instance) {
    Self<ExitWatch>(import_module(module).attr(watch_attribute))->watch(instance);
}

}  // namespace kivrel::python
