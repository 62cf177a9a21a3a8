#include "python/exit_watch.h"

#include <vector>

namespace kivrel::python {
namespace {

constexpr auto watch_attribute = "_exit_watch";

/// The objects of one module that may still run as the interpreter exits. Guarded by the GIL.
class ExitWatch {
public:
    explicit ExitWatch(Settle settle_one) : settle_(settle_one) {}

    void watch(nb::handle instance) {
        if (exiting_) return settle(instance);
        std::erase_if(watched_, [](const nb::weakref& watched) { return call(watched).is_none(); });
        watched_.emplace_back(instance);
    }

    // Settling gives up the GIL, so another thread may watch a new object meanwhile: it is settled at once.
    void settle_all() {
        exiting_ = true;
        std::vector<nb::object> alive;
        for (const nb::weakref& watched : std::exchange(watched_, {})) {
            if (nb::object instance = call(watched); !instance.is_none()) alive.push_back(std::move(instance));
        }
        for (const nb::object& instance : alive) settle(instance);
    }

private:
    /// Whatever one object does, the others are still brought to rest.
    void settle(nb::handle instance) const {
        try {
            settle_(instance);
        } catch (...) {
            PyErr_SetRaisedException(python_exception(std::current_exception()).release().ptr());
            PyErr_WriteUnraisable(instance.ptr());
        }
    }

    const Settle settle_;
    std::vector<nb::weakref> watched_;
    bool exiting_ = false;
};

}  // namespace

void publish_exit_watch(Module& module, Settle settle) {
    Class watch_class = module.plain_class("_ExitWatch", "Stops this module's running objects at exit.");
    watch_class.method("settle_all(self)", &ExitWatch::settle_all,
                       "Settles every watched object that is still alive, and any watched from now on.");
    const nb::object watch = call(watch_class.type());
    emplace_state<ExitWatch>(watch, settle);
    module.constant(watch_attribute, watch);
    call_method(import_module("atexit"), "register", watch.attr("settle_all"));
}

void watch_until_exit(const char* module, nb::handle instance) {
    Self<ExitWatch>(import_module(module).attr(watch_attribute))->watch(instance);
}

}  // namespace kivrel::python
