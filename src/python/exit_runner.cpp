#include "python/exit_runner.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "python/errors.h"
#include "python/exit_cause.h"
#include "python/forced_end.h"
#include "python/qt.h"
#include "python/watched_module.h"
#include "support/exit_order.h"

namespace kivrel::python {
namespace {

using namespace std::chrono_literals;

constexpr auto runner_attribute = "_exit_order";
constexpr auto tool_name = "kivrel exit";

/// Enough for a worker to stop its arbiter and close an ensemble's model process, and for a coordinator's pass.
constexpr Nanoseconds exit_bound = 2s;

/// How long past the bound the wait may take to come back with the GIL before the process ends without it: a
/// few of the interpreter's switch intervals.
constexpr Nanoseconds gil_grace = 50ms;

/// The tools that `sys.monitoring` leaves free for anyone; the others are the debugger's, the profiler's and so on.
constexpr std::array free_tools{3, 4};

std::vector<WatchedModule> watched_modules() {
    try {
        return WatchedModule::loaded();
    } catch (...) {
        report_unraisable(std::current_exception(), nb::none());
        return {};
    }
}

/// Threading's exit functions run last-registered first, so one that the host registers after the modules, such as
/// an executor's, which waits for its tasks, would run before the exit order. Appended as a plain list item: a call
/// of Python code would take a pending interrupt on entry.
void run_first_among_threading_exits(nb::handle run) {
    const auto loaded = nb::borrow<nb::dict>(PyImport_GetModuleDict());
    if (!loaded.contains("threading")) return;
    const nb::object exits = nb::steal(PyObject_GetAttrString(loaded["threading"].ptr(), "_threading_atexits"));
    if (!exits.is_valid() || !PyList_Check(exits.ptr()) || PyList_Append(exits.ptr(), run.ptr()) < 0) PyErr_Clear();
}

/// A watched thread that runs the exit itself is among those that the wait did not see end, and is named apart.
void take_exiting_thread(Unended& left) {
    try {
        const std::optional<nb::object> current = current_qt_thread();
        if (!current) return;
        const std::string name = thread_name(*current);
        if (const auto found = std::ranges::find(left.threads, name); found != left.threads.end()) {
            left.threads.erase(found);
            left.exiting_thread = name;
        }
    } catch (const nb::python_error&) {
        // It is then named among the others.
    }
}

class ExitRunner {
public:
    /// The ending has begun: every output comes to rest at once, before anything of the ending may wait.
    void begin(nb::handle run) {
        if (std::exchange(begun_, true)) return;
        for (WatchedModule& module : watched_modules()) module.rest();
        run_first_among_threading_exits(run);
    }

    void run(nb::handle self) {
        if (std::exchange(ran_, true)) return;
        begin(self);
        std::vector<WatchedModule> modules = watched_modules();
        std::vector<ExitParty*> parties(modules.size());
        std::ranges::transform(modules, parties.begin(), [](WatchedModule& module) { return &module; });
        const ProgramEnding ending = cause_.ending();
        const Instant now = platform::now();
        std::optional<Unended> left;
        {
            const EndAtBound past_the_gil(ending, now + exit_bound + gil_grace, exit_bound);
            std::vector<std::string> threads = settle_for_exit(parties, now, exit_bound);
            if (threads.empty()) return;
            left = Unended{std::move(threads), std::ranges::any_of(modules, &WatchedModule::interrupted)};
            take_exiting_thread(*left);
        }
        end_past_running_threads(ending, *left, exit_bound);
    }

    ExitCause& cause() { return cause_; }

private:
    ExitCause cause_;
    bool begun_ = false;
    bool ran_ = false;
};

/// Who runs the exit: another copy that claimed it, or this one, with the tool it watches exceptions under if one
/// was free.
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
    return {};  // Every copy then runs the exit, and all but the first find nothing left to do.
}

// The runner's entries are plain C functions, bound to the runner, and not Python functions: these take a pending
// interrupt on entry, which would cut the ending short before the outputs rest, and they would cost every exception
// that the host raises a frame of Python more.

using Entry = void (*)(nb::handle runner, ExitRunner& state, PyObject* const* arguments);

template <Entry entry, std::size_t arity>
PyObject* enter(PyObject* runner, PyObject* const* arguments, Py_ssize_t count) noexcept {
    if (count != arity) {
        PyErr_SetString(PyExc_TypeError, "wrong number of arguments");
        return nullptr;
    }
    try {
        entry(runner, Self<ExitRunner>(runner).state(), arguments);
    } catch (...) {
        report_unraisable(std::current_exception(), runner);
    }
    Py_RETURN_NONE;
}

template <Entry entry, std::size_t arity>
nb::object bound_entry(nb::handle runner, const char* name) {
    static PyMethodDef definition{
        name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(enter<entry, arity>)), METH_FASTCALL, nullptr};
    return checked(PyCFunction_New(&definition, runner.ptr()));
}

/// sys.monitoring's PY_UNWIND and PY_RETURN of the main thread's outermost frame are the first moment at which the
/// program's ending can be seen, and the documented way to see it. After them Python writes out the exception or
/// takes the code of a `SystemExit`, then runs threading's exit functions and `atexit`'s, each last-registered
/// first, so that one the host registered later runs before ours, and then flushes its streams; only then does
/// `Py_IsFinalizing()` turn true, and `Py_AtExit`'s functions run last of all. Any of those may wait for ever.
void on_unwind(nb::handle runner, ExitRunner& state, PyObject* const* arguments) {
    if (state.cause().unwound(arguments[0], arguments[2])) state.begin(runner.attr("run"));
}

void on_return(nb::handle runner, ExitRunner& state, PyObject* const* arguments) {
    if (state.cause().returned(arguments[0])) state.begin(runner.attr("run"));
}

void on_handled(nb::handle, ExitRunner& state, PyObject* const* arguments) { state.cause().handled(arguments[2]); }

void on_exit(nb::handle runner, ExitRunner& state, PyObject* const*) { state.run(runner.attr("run")); }

void watch_the_ending(nb::handle monitoring, int tool, nb::handle runner, const ExitCause& cause) {
    const nb::object events = monitoring.attr("events");
    const nb::object unwind = events.attr("PY_UNWIND");
    const nb::object handled = events.attr("EXCEPTION_HANDLED");
    const nb::object returned = events.attr("PY_RETURN");
    call_method(monitoring, "register_callback", tool, unwind, bound_entry<on_unwind, 3>(runner, "_unwound"));
    call_method(monitoring, "register_callback", tool, handled, bound_entry<on_handled, 3>(runner, "_handled"));
    call_method(monitoring, "register_callback", tool, returned, bound_entry<on_return, 3>(runner, "_returned"));
    call_method(monitoring, "set_events", tool, nb::steal(PyNumber_Or(unwind.ptr(), handled.ptr())));
    // Only there: a return from every frame would cost every call.
    if (cause.main_code()) call_method(monitoring, "set_local_events", tool, *cause.main_code(), returned);
}

/// Among the threading module's exit functions, which run before `atexit`'s; and in `atexit` too, for an interrupt
/// that cuts the threading module's short, and for a first import during the exit itself.
void run_at_exit(nb::handle run) {
    try {
        call_method(import_module("threading"), "_register_atexit", run);
    } catch (const nb::python_error&) {
        // Its exit functions have run already.
    }
    call_method(import_module("atexit"), "register", run);
}

}  // namespace

void publish_exit_runner(Module& module) {
    Class runner_class = module.plain_class("_ExitOrder", "Brings every output to rest as the process exits.");
    const nb::object monitoring = import_module("sys").attr("monitoring");
    const Claim claim = claim_tool(monitoring);
    if (claim.elsewhere) return;
    const nb::object runner = call(runner_class.type());
    emplace_state<ExitRunner>(runner);
    runner.attr("run") = bound_entry<on_exit, 0>(runner, "run");
    module.constant(runner_attribute, runner);
    if (claim.tool) watch_the_ending(monitoring, *claim.tool, runner, Self<ExitRunner>(runner)->cause());
    run_at_exit(runner.attr("run"));
}

}  // namespace kivrel::python
