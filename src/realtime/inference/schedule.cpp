/*
 * Works out from the tick alone which models run; nothing is remembered between calls, so ticks
 * may be asked about in any order.
 */
#include "realtime/inference/schedule.h"

#include <algorithm>

#include "support/errors.h"

namespace kivrel {
namespace {

bool is_due(ModelTick tick, ModelTick first, std::int64_t stride) {
    if (tick < first) return false;
    if (stride == 0) throw DivisionByZero("integer modulo by zero");
    // A first tick of 50 and a stride of 10 make the model due at 50, 60, 70 and so on.
    return (tick - first) % stride == 0;
}

}  // namespace

Schedule::Schedule(const PerModel<Cadence>& cadences)
    : cadences_(cadences),
      window_size_(std::ranges::max(cadences, {}, &Cadence::window_size).window_size),
      synchronized_(std::ranges::adjacent_find(cadences, std::not_equal_to{}, &Cadence::stride) == cadences.end()) {}

ModelIndices Schedule::due_at(ModelTick tick) const {
    ModelIndices due;
    for (std::size_t model = 0; model < model_count; ++model) {
        const Cadence& cadence = cadences_[model];
        if (is_due(tick, synchronized_ ? window_size_ : cadence.window_size, cadence.stride)) due.push_back(model);
    }
    return due;
}

bool Schedule::primary_due_at(ModelTick tick) const {
    const ModelIndices due = due_at(tick);
    // The indices ascend and the primary model has the lowest, so it can only be at the front.
    return !due.empty() && due.front() == primary_model;
}

}  // namespace kivrel
