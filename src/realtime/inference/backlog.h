// How a worker that has fallen behind catches up: by skipping predictions that a queued point would repeat.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>

namespace kivrel {

/// A set of an ensemble's models, by index. A single model is the first.
using ModelSet = std::bitset<3>;

/// The models that are due when the count of points reaches a tick.
using DueModels = std::function<ModelSet(std::int64_t tick)>;

/// Where one point stands as the worker takes it.
struct Backlog {
    /// The count of points with this one.
    std::int64_t tick;
    /// The points that wait behind it.
    std::int64_t queued;
    /// Up to this depth nothing is skipped.
    std::int64_t full_fidelity_ticks;

    std::int64_t depth() const { return queued + 1; }
};

struct PredictionPlan {
    std::int64_t due_models;
    bool allowed;

    bool executes() const { return allowed && due_models > 0; }
};

/// Skips only when every model that is due now is due again at a queued point.
PredictionPlan plan_prediction(const Backlog& backlog, const DueModels& due_at);

/// The due models of a session's points, summed.
struct RequestTotals {
    std::int64_t completed = 0;
    std::int64_t skipped = 0;

    void count(const PredictionPlan& plan) { (plan.allowed ? completed : skipped) += plan.due_models; }
};

}  // namespace kivrel
