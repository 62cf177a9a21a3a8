/*
 * Lets the exit order reach the watches that other loaded modules keep, by way of their Python
 * attributes. loaded collects one entry per module that is ready; rest and ask_to_stop then go
 * through plain C functions, while wait_until calls Python and turns a failure into a thread that
 * still runs.
 */
#include "python/watched_module.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "python/call.h"
#include "python/convert.h"
#include "python/errors.h"

namespace kivrel::python {
namespace {

/// The modules whose objects are settled, in the order in which they are told each step.
constexpr std::array watched_modules{"app.output_referee", "app.predict_loop", "app.feed_modes"};

}  // namespace

std::vector<WatchedModule> WatchedModule::loaded() {
    std::vector<WatchedModule> modules;
    const auto loaded = nb::borrow<nb::dict>(PyImport_GetModuleDict());
    for (const char* name : watched_modules) {
        // Looks only at modules already imported, so that asking for the watches imports none.
        if (!loaded.contains(name)) continue;
        std::optional<nb::object> watch = find_attribute(loaded[name], watch_attribute);
        std::optional<nb::object> steps = find_attribute(loaded[name], steps_attribute);
        if (!watch || !steps) continue;  // Still being imported.
        // The capsule's name is checked here; a mismatch gives null with a Python error set, which
        // is thrown on.
        const auto* found = static_cast<const UninterruptedSteps*>(PyCapsule_GetPointer(steps->ptr(), steps_capsule));
        if (!found) throw nb::python_error();
        // Only the pointer is kept, not the capsule, so the steps must outlive this local
        // reference.
        modules.emplace_back(name, std::move(*watch), *found);
    }
    return modules;
}

void WatchedModule::rest() { steps_->rest(watch_.ptr()); }

void WatchedModule::ask_to_stop() { steps_->ask_to_stop(watch_.ptr()); }

std::vector<std::string> WatchedModule::wait_until(Instant deadline) {
    try {
        const nb::object waited = call_method(watch_, "_wait", deadline.time_since_epoch().count());
        // Once set, the flag stays set through later waits.
        interrupted_ = interrupted_ || as_bool(waited[1]);
        return from_python<std::vector<std::string>>(waited[0]);
    } catch (...) {
        // An interrupt is remembered rather than thrown, so the caller can go on with its exit
        // steps.
        if (is_interrupt(std::current_exception())) {
            interrupted_ = true;
        } else {
            report_unraisable(std::current_exception(), watch_);
        }
        return {fmt::format("the threads of {}", module_)};  // Which of them ended is not known.
    }
}

}  // namespace kivrel::python
