// How long a condition has lasted, by the caller's clock.
#pragma once

#include <optional>

#include "support/time.h"

namespace kivrel {

class Stopwatch {
public:
    /// The first reading starts it. A clock that runs backwards reads zero.
    Seconds read(Seconds now) {
        if (!started_) started_ = now;
        const Seconds elapsed = now - *started_;
        return elapsed > Seconds::zero() ? elapsed : Seconds::zero();
    }

    void clear() { started_.reset(); }

private:
    std::optional<Seconds> started_;
};

}  // namespace kivrel
