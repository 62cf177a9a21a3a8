/*
 * Collects published batches into a sliding window that a reader takes as a whole copy, at most
 * once per change.
 */
#include "realtime/timing/fast_path.h"

#include <utility>

namespace kivrel {

void FastPath::publish(BatchPtr batch) {
    std::vector<BatchPtr>& batches = history_.paired_batches;
    if (batch->pairing.source_sequence_gap) batches.clear();
    if (batches.size() == model_batch_capacity) batches.erase(batches.begin());
    batches.push_back(std::move(batch));
    // Still pending means the previous update was never taken: two publishes before one take count
    // one.
    if (std::exchange(pending_, true)) ++coalesced_updates_;
}

std::optional<FastMappingUpdate> FastPath::take() {
    if (!std::exchange(pending_, false)) return std::nullopt;
    // Copied, not moved, so the next batch extends the same window.
    return history_;
}

void FastPath::halt() {
    history_ = {};
    pending_ = false;
}

}  // namespace kivrel
