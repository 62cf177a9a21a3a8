// For steps that must all run, whichever of them fail.
#pragma once

#include <exception>
#include <utility>
#include <vector>

namespace kivrel {

class Failures {
public:
    /// Runs `step` and keeps what it throws, be it ours or a host's. Returns whether it succeeded.
    bool attempt(auto&& step) {
        try {
            step();
            return true;
        } catch (...) {
            errors_.push_back(std::current_exception());
            return false;
        }
    }

    void rethrow_first() const {
        if (!errors_.empty()) std::rethrow_exception(errors_.front());
    }

    std::vector<std::exception_ptr> take() { return std::exchange(errors_, {}); }

private:
    std::vector<std::exception_ptr> errors_;
};

}  // namespace kivrel
