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
#include "python/watched_module.h"
#include "support/exit_order.h"

namespace kivrel::python {
namespace {

using namespace std::chrono_literals;

constexpr auto runner_attribute = "_exit_order";
constexpr auto tool_name = "kivrel exit";

/// Enough for a worker to stop its arbiter and close an ensemble's model process, and for a coordinator's pass.
constexpr Nanoseconds exit_bound = 2s;

/// The tools that `sys.monitoring` leaves free for anyone; the others are the debugger's, the profiler's and so on.
constexpr std::array free_tools{3, 4};

class ExitRunner {
public:
    void run() {
        std::optional<Unended> left;
        try {
            std::vector<WatchedModule> modules = WatchedModule::loaded();
            std::vector<ExitParty*> parties(modules.size());
            std::ranges::transform(modules, parties.begin(), [](WatchedModule& module) { return &module; });
            std::vector<std::string> threads = settle_for_exit(parties, platform::now(), exit_bound);
            if (threads.empty()) return;
            left = Unended{std::move(threads), std::ranges::any_of(modules, &WatchedModule::interrupted)};
        } catch (...) {
            report_unraisable(std::current_exception(), nb::none());
            return;
        }
        end_past_running_threads(cause_.ending(), *left, exit_bound);
    }

    ExitCause& cause() { return cause_; }

private:
    ExitCause cause_;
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

void watch_exceptions(nb::handle monitoring, int tool, nb::handle runner) {
    const nb::object events = monitoring.attr("events");
    const nb::object unwind = events.attr("PY_UNWIND");
    const nb::object handled = events.attr("EXCEPTION_HANDLED");
    call_method(monitoring, "register_callback", tool, unwind, runner.attr("_unwound"));
    call_method(monitoring, "register_callback", tool, handled, runner.attr("_handled"));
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

}  // namespace

void publish_exit_runner(Module& module) {
    Class runner_class = module.plain_class("_ExitOrder", "Brings every output to rest as the process exits.");
    runner_class
        .method(
            "_unwound(self, code, instruction_offset, exception)",
            [](const Self<ExitRunner>& self, nb::handle code, nb::handle, nb::handle exception) {
                self->cause().unwound(code, exception);
            },
            "Takes note of an exception that leaves a frame.")
        .method(
            "_handled(self, code, instruction_offset, exception)",
            [](const Self<ExitRunner>& self, nb::handle, nb::handle, nb::handle exception) {
                self->cause().handled(exception);
            },
            "Takes note of an exception that has been handled.")
        .method("run(self)", &ExitRunner::run,
                "Rests every output, stops every thread within one bound, and ends the process if one still runs.");

    const nb::object monitoring = import_module("sys").attr("monitoring");
    const Claim claim = claim_tool(monitoring);
    if (claim.elsewhere) return;
    const nb::object runner = call(runner_class.type());
    emplace_state<ExitRunner>(runner);
    module.constant(runner_attribute, runner);
    if (claim.tool) watch_exceptions(monitoring, *claim.tool, runner);
    run_at_exit(runner.attr("run"));
}

}  // namespace kivrel::python
