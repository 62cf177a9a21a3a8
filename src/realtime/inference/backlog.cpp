/*
 * Strikes from the models due now those that a queued point will run again; as long as one is left
 * over, the whole prediction is allowed.
 */
#include "realtime/inference/backlog.h"

namespace kivrel {

PredictionPlan plan_prediction(const Backlog& backlog, const DueModels& due_at) {
    ModelSet not_repeated = due_at(backlog.tick);
    const auto due_models = static_cast<std::int64_t>(not_repeated.count());
    if (backlog.depth() <= backlog.full_fidelity_ticks) return {due_models, true};
    for (std::int64_t ahead = 1; ahead <= backlog.queued && not_repeated.any(); ++ahead) {
        not_repeated &= ~due_at(backlog.tick + ahead);
    }
    return {due_models, not_repeated.any()};
}

}  // namespace kivrel
