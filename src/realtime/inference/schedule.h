// When each model of an ensemble runs.
#pragma once

#include "realtime/inference/models.h"

namespace kivrel {

/// A model first runs when its window has filled, and then once in every stride. Both are counts of points.
struct Cadence {
    std::int64_t window_size;
    std::int64_t stride;
};

class Schedule {
public:
    explicit Schedule(const PerModel<Cadence>& cadences);

    /// The largest window, which is how long the ensemble warms up.
    std::int64_t window_size() const { return window_size_; }

    /// Models that share a stride all wait for the largest window, and so always run together.
    bool synchronized() const { return synchronized_; }

    /// Throws DivisionByZero once the tick reaches a model whose stride is zero.
    ModelIndices due_at(ModelTick tick) const;

    bool primary_due_at(ModelTick tick) const;

private:
    PerModel<Cadence> cadences_;
    std::int64_t window_size_;
    bool synchronized_;
};

}  // namespace kivrel
