// Something to do however a scope is left.
#pragma once

#include <utility>

namespace kivrel {

/// The action must not throw.
template <class Action>
class [[nodiscard]] OnExit {
public:
    explicit OnExit(Action action) : action_(std::move(action)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() { action_(); }

private:
    Action action_;
};

}  // namespace kivrel
