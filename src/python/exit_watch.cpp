#include "python/exit_watch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process_end.h"
#include "python/errors.h"
#include "support/exit_order.h"

namespace kivrel::python {
namespace {

using namespace std::chrono_literals;

constexpr auto watch_attribute = "_exit_watch";
constexpr auto order_attribute = "_exit_order";
constexpr auto tool_name = "kivrel exit";

/// The modules whose objects are settled, in the order in which they are told each step.
constexpr std::array watched_modules{"app.output_referee", "app.predict_loop", "app.feed_modes"};

/// Enough for a worker to stop its arbiter and close an ensemble's model process, and for a coordinator's pass.
constexpr Nanoseconds exit_bound = 2s;

/// The tools that `sys.monitoring` leaves free for anyone; the others are the debugger's, the profiler's and so on.
constexpr std::array free_tools{3, 4};

/// A failure at exit goes to `sys.unraisablehook`, and the exit goes on.
void report_unraisable(nb::handle context) {
    PyErr_SetRaisedException(python_exception(std::current_exception()).release().ptr());
    PyErr_WriteUnraisable(context.ptr());
}

/// The objects of one module that may still run as the interpreter exits. Guarded by the GIL.
class ExitWatch {
public:
    explicit ExitWatch(ExitSteps steps) : steps_(steps) {}

    void watch(nb::handle instance) {
        if (exiting_) {
            rest(instance);
            ask_to_stop(instance);
            return;
        }
        std::erase_if(watched_, [](const nb::weakref& watched) { return call(watched).is_none(); });
        watched_.emplace_back(instance);
    }

    // A step gives up the GIL, so another thread may watch a new object meanwhile: that one is settled at once.
    void rest_all() {
        exiting_ = true;
        settling_.clear();
        for (const nb::weakref& watched : std::exchange(watched_, {})) {
            if (nb::object instance = call(watched); !instance.is_none()) settling_.push_back(std::move(instance));
        }
        for (const nb::object& instance : std::vector(settling_)) rest(instance);
    }

    void ask_all() const {
        for (const nb::object& instance : std::vector(settling_)) ask_to_stop(instance);
    }

    /// The names of those whose threads still run.
    std::vector<std::string> wait_all(std::int64_t deadline_ns) const {
        if (!steps_.wait_until) return {};
        const Instant deadline{Nanoseconds(deadline_ns)};
        std::vector<std::string> still_running;
        for (const nb::object& instance : std::vector(settling_)) {
            bool ended = false;
            try {
                ended = steps_.wait_until(instance, deadline);
            } catch (...) {
                report_unraisable(instance);
            }
            if (!ended) still_running.push_back(thread_name(instance));
        }
        return still_running;
    }

private:
    /// Its class, as the host made it, and the object name that the host gave it, if any.
    static std::string thread_name(nb::handle instance) {
        std::string name = as_text(instance.type().attr("__qualname__"));
        try {
            if (std::optional<nb::object> object_name = find_attribute(instance, "objectName")) {
                if (const std::string given = as_text(call(*object_name)); !given.empty()) {
                    name += fmt::format(" \"{}\"", given);
                }
            }
        } catch (const nb::python_error&) {
            PyErr_Clear();  // The class alone still names it.
        }
        return name;
    }

    void rest(nb::handle instance) const { attempt(steps_.rest, instance); }
    void ask_to_stop(nb::handle instance) const { attempt(steps_.ask_to_stop, instance); }

    /// Whatever one object does, the others are still settled.
    static void attempt(void (*step)(nb::handle), nb::handle instance) {
        if (!step) return;
        try {
            step(instance);
        } catch (...) {
            report_unraisable(instance);
        }
    }

    const ExitSteps steps_;
    std::vector<nb::weakref> watched_;
    std::vector<nb::object> settling_;
    bool exiting_ = false;
};

/// One module's watch, as the exit order sees it. Reached through Python, as the module's own code is its own.
class WatchedModule final : public ExitParty {
public:
    explicit WatchedModule(nb::object watch) : watch_(std::move(watch)) {}

    void rest() override {
        step([&] { call_method(watch_, "_rest"); });
    }
    void ask_to_stop() override {
        step([&] { call_method(watch_, "_ask"); });
    }
    std::vector<std::string> wait_until(Instant deadline) override {
        std::vector<std::string> still_running;
        step([&] {
            still_running = from_python<std::vector<std::string>>(
                call_method(watch_, "_wait", deadline.time_since_epoch().count()));
        });
        return still_running;
    }

private:
    void step(auto body) const {
        try {
            body();
        } catch (...) {
            report_unraisable(watch_);
        }
    }

    nb::object watch_;
};

/// How the program ended, as far as the exception that ended it tells. Guarded by the GIL.
class ExitCause {
public:
    ExitCause() : main_thread_(as_int(call(import_module("threading").attr("main_thread")).attr("ident"))) {}

    /// An exception leaves a frame that runs `code`.
    void unwound(nb::handle code, nb::handle exception) {
        if (PyErr_GivenExceptionMatches(exception.ptr(), PyExc_SystemExit)) {
            pending_exit_ = nb::borrow(exception);
            return;
        }
        if (static_cast<std::int64_t>(PyThread_get_thread_ident()) == main_thread_ && is_outermost(code)) {
            main_ending_ = nb::borrow(exception);
        }
    }

    void handled(nb::handle exception) {
        if (pending_exit_.is_valid() && pending_exit_.is(exception)) pending_exit_.reset();
    }

    /// Ends the process here, with the ending that Python was going to give it, and tells the host's developer
    /// why it ended without its clean-up. Without a tool to watch them, every ending counts as an ordinary one.
    [[noreturn]] void end_process(const std::vector<std::string>& still_running) const {
        PySys_FormatStderr("%s", notice(still_running).c_str());  // To the C stream where there is no sys.stderr.
        for (const char* stream : {"stdout", "stderr"}) {
            try {
                call_method(import_module("sys").attr(stream), "flush");
            } catch (...) {
                PyErr_Clear();  // None under a windowed host, or a stream already closed.
            }
        }
        if (interrupted()) platform::end_process_as_interrupted();
        platform::end_process_now(code());
    }

private:
    /// One line, for a host whose clean-up does not run and whose developer would otherwise not learn why.
    std::string notice(const std::vector<std::string>& still_running) const {
        const std::string threads = fmt::to_string(fmt::join(still_running, ", "));
        const auto bound = std::chrono::duration_cast<std::chrono::seconds>(exit_bound).count();
        if (interrupted()) {
            return fmt::format(
                "Kivrel: {} still ran {} s after being asked to stop, so the process ends here as interrupted: the "
                "host's atexit functions do not run, and files it left open are not flushed.\n",
                threads, bound);
        }
        return fmt::format(
            "Kivrel: {} still ran {} s after being asked to stop, so the process ends here with exit code {}: the "
            "host's atexit functions do not run, and files it left open are not flushed.\n",
            threads, bound, code());
    }

    /// Whether the nearest frame that runs `code` has none below it. Frames of whoever was told of the exception
    /// may lie above.
    static bool is_outermost(nb::handle code) {
        nb::object frame = nb::borrow(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
        while (frame.is_valid() && !nb::steal(reinterpret_cast<PyObject*>(frame_code(frame))).is(code)) {
            frame = below(frame);
        }
        return frame.is_valid() && !below(frame).is_valid();
    }

    static PyCodeObject* frame_code(nb::handle frame) {
        return PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.ptr()));
    }

    static nb::object below(nb::handle frame) {
        return nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(reinterpret_cast<PyFrameObject*>(frame.ptr()))));
    }

    /// Whether the program ended as Python ends after an interrupt.
    bool interrupted() const {
        return !pending_exit_.is_valid() && main_ending_.is_valid() &&
               PyErr_GivenExceptionMatches(main_ending_.ptr(), PyExc_KeyboardInterrupt);
    }

    /// As Python reckons it.
    int code() const {
        if (pending_exit_.is_valid()) {
            const nb::object code = pending_exit_.attr("code");
            if (code.is_none()) return 0;
            if (!PyLong_Check(code.ptr())) return 1;  // Python has written the value out already.
            // Truncated from 64 bits, as Python does, where a C long has only 32; -1 if it has more still.
            const long long value = PyLong_AsLongLong(code.ptr());
            if (value == -1 && PyErr_Occurred()) PyErr_Clear();
            return static_cast<int>(value);
        }
        return main_ending_.is_valid() ? 1 : 0;
    }

    std::int64_t main_thread_;
    nb::object pending_exit_;  ///< A SystemExit on its way out, not handled since.
    nb::object main_ending_;   ///< What left the main thread's outermost frame.
};

/// Runs the exit in order for the modules of all copies of this library. One copy owns it.
class ExitOrder {
public:
    void run() {
        std::vector<std::string> still_running;
        try {
            std::vector<WatchedModule> modules;
            const auto loaded = nb::borrow<nb::dict>(PyImport_GetModuleDict());
            for (const char* name : watched_modules) {
                if (!loaded.contains(name)) continue;
                if (std::optional<nb::object> watch = find_attribute(loaded[name], watch_attribute)) {
                    modules.emplace_back(std::move(*watch));
                }
            }
            std::vector<ExitParty*> parties(modules.size());
            std::ranges::transform(modules, parties.begin(), [](WatchedModule& module) { return &module; });
            still_running = settle_for_exit(parties, platform::now(), exit_bound);
            if (still_running.empty()) return;
        } catch (...) {
            report_unraisable(nb::none());
            return;
        }
        cause_.end_process(still_running);
    }

    ExitCause& cause() { return cause_; }

private:
    ExitCause cause_;
};

/// Who runs the order: another copy that claimed it, or this one, with the tool it watches exceptions under if
/// one was free.
struct Claim {
    bool elsewhere = false;
    std::optional<int> tool;
};

Claim claim_tool(nb::handle monitoring) {
    for (int tool = 0; tool < 6; ++tool) {
        const nb::object name = call_method(monitoring, "get_tool", tool);
        if (!name.is_none() && as_text(name) == tool_name) return {.elsewhere = true};
    }
    for (const int tool : free_tools) {
        if (call_method(monitoring, "get_tool", tool).is_none()) {
            call_method(monitoring, "use_tool_id", tool, tool_name);
            return {.tool = tool};
        }
    }
    return {};  // Every copy then runs the order, and all but the first find nothing left to do.
}

void watch_exceptions(nb::handle monitoring, int tool, nb::handle order) {
    const nb::object events = monitoring.attr("events");
    const nb::object unwind = events.attr("PY_UNWIND");
    const nb::object handled = events.attr("EXCEPTION_HANDLED");
    call_method(monitoring, "register_callback", tool, unwind, order.attr("_unwound"));
    call_method(monitoring, "register_callback", tool, handled, order.attr("_handled"));
    call_method(monitoring, "set_events", tool, nb::steal(PyNumber_Or(unwind.ptr(), handled.ptr())));
}

/// Among the threading module's exit functions, which run before `atexit`'s; during the exit itself, in `atexit`.
void run_at_exit(nb::handle run) {
    try {
        call_method(import_module("threading"), "_register_atexit", run);
    } catch (const nb::python_error&) {
        call_method(import_module("atexit"), "register", run);
    }
}

void publish_order(Module& module) {
    Class order_class = module.plain_class("_ExitOrder", "Brings every output to rest as the process exits.");
    order_class
        .method(
            "_unwound(self, code, instruction_offset, exception)",
            [](const Self<ExitOrder>& self, nb::handle code, nb::handle, nb::handle exception) {
                self->cause().unwound(code, exception);
            },
            "Takes note of an exception that leaves a frame.")
        .method(
            "_handled(self, code, instruction_offset, exception)",
            [](const Self<ExitOrder>& self, nb::handle, nb::handle, nb::handle exception) {
                self->cause().handled(exception);
            },
            "Takes note of an exception that has been handled.")
        .method("run(self)", &ExitOrder::run,
                "Rests every output, stops every thread within one bound, and ends the process if one still runs.");

    const nb::object monitoring = import_module("sys").attr("monitoring");
    const Claim claim = claim_tool(monitoring);
    if (claim.elsewhere) return;
    const nb::object order = call(order_class.type());
    emplace_state<ExitOrder>(order);
    module.constant(order_attribute, order);
    if (claim.tool) watch_exceptions(monitoring, *claim.tool, order);
    run_at_exit(order.attr("run"));
}

}  // namespace

void publish_exit_watch(Module& module, ExitSteps steps) {
    Class watch_class = module.plain_class("_ExitWatch", "Settles this module's running objects at exit.");
    watch_class.method("_rest(self)", &ExitWatch::rest_all, "Brings every watched object's output to rest.")
        .method("_ask(self)", &ExitWatch::ask_all, "Asks each of them to stop.")
        .method("_wait(self, deadline_ns)", &ExitWatch::wait_all,
                "Waits for each, until the monotonic deadline at most: the names of those that still run.");
    const nb::object watch = call(watch_class.type());
    emplace_state<ExitWatch>(watch, steps);
    module.constant(watch_attribute, watch);
    publish_order(module);
}

void watch_until_exit(const char* module, nb::handle instance) {
    Self<ExitWatch>(import_module(module).attr(watch_attribute))->watch(instance);
}

}  // namespace kivrel::python
