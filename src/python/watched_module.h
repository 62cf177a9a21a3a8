// One module's watch of its running objects, as the exit order sees it.
#pragma once

#include <string>
#include <vector>

#include "python/gil.h"
#include "support/exit_order.h"

namespace kivrel::python {

/// Where a module keeps its watch. The watch offers `_wait(deadline_ns)`: the names of the threads that it has not
/// seen end by the monotonic deadline, and whether an interrupt cut its wait for one of them short.
inline constexpr auto watch_attribute = "_exit_watch";

/// The steps of a watch that no interrupt may cut short, as plain C functions of the copy that owns it, kept in a
/// capsule of that name beside the watch: a Python function would take a pending interrupt on entry.
struct UninterruptedSteps {
    void (*rest)(PyObject* watch) noexcept;
    void (*ask_to_stop)(PyObject* watch) noexcept;
};
inline constexpr auto steps_attribute = "_exit_steps";
inline constexpr auto steps_capsule = "kivrel.exit_steps";

/// Reached through Python, as each module has its own copy of this library and so its own types.
class WatchedModule final : public ExitParty {
public:
    WatchedModule(std::string module, nb::object watch, const UninterruptedSteps& steps)
        : module_(std::move(module)), watch_(std::move(watch)), steps_(&steps) {}

    /// The watches of the loaded modules whose threads drive the outputs, in the order in which each step tells
    /// them.
    static std::vector<WatchedModule> loaded();

    void rest() override;
    void ask_to_stop() override;
    /// A wait that fails or is interrupted has not seen its threads end: they count as still running.
    std::vector<std::string> wait_until(Instant deadline) override;

    /// Whether an interrupt cut the wait for a thread short, which then counts as still running.
    bool interrupted() const { return interrupted_; }

private:
    std::string module_;
    nb::object watch_;
    const UninterruptedSteps* steps_;
    bool interrupted_ = false;
};

}  // namespace kivrel::python
