// The strength path: the newest batches, handed on without waiting for the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "realtime/timing/records.h"

namespace kivrel {

class FastPath {
public:
    struct Figures {
        std::size_t history_batches = 0;
        bool pending_update = false;
        std::int64_t coalesced_updates = 0;
    };

    /// A batch that follows a gap starts the history anew: a window must not span lost data.
    void publish(BatchPtr batch);

    /// The view, once for each change.
    std::optional<FastMappingUpdate> take();

    /// Empties the history; the count of coalesced updates stays.
    void halt();

    Figures figures() const { return {history_.paired_batches.size(), pending_, coalesced_updates_}; }

private:
    FastMappingUpdate history_;
    bool pending_ = false;
    std::int64_t coalesced_updates_ = 0;
};

}  // namespace kivrel
