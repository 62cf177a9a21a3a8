// The C++ state behind an instance of one of our classes.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>

#include "python/call.h"

namespace kivrel::python {

/// Gives `instance` its state, which is destroyed with it, with the GIL held. The garbage collector cannot look
/// inside: keep references that may lead back to the instance in its attributes instead.
template <class State, class... Arguments>
void emplace_state(nb::handle instance, Arguments&&... arguments) {
    auto state = std::make_unique<State>(std::forward<Arguments>(arguments)...);
    const nb::capsule owner(state.get(), typeid(State).name(),
                            [](void* owned) noexcept { delete static_cast<State*>(owned); });
    std::ignore = state.release();
    instance.attr("_state") = owner;
}

/// The `self` of a method: the instance, and through `->` its state. It keeps the state alive while the
/// method runs, whatever another thread does to the instance.
template <class State>
class Self : public nb::handle {
public:
    explicit Self(nb::handle instance)
        : nb::handle(instance),
          owner_(instance.attr("_state")),
          state_(static_cast<State*>(PyCapsule_GetPointer(owner_.ptr(), typeid(State).name()))) {
        if (!state_) throw nb::python_error();
    }

    State& state() const { return *state_; }
    State* operator->() const { return state_; }

private:
    nb::object owner_;
    State* state_;
};

template <class State>
    requires std::derived_from<Self<State>, nb::handle>
struct Convert<Self<State>> {
    static nb::object to_python(nb::handle instance) { return nb::borrow(instance); }
    static Self<State> from_python(nb::handle instance) { return Self<State>(instance); }
};

}  // namespace kivrel::python
