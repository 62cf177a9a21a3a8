// Carries samples from the reader threads to the coordinator's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "realtime/timing/sample.h"

namespace kivrel {

/// A reader never waits for room: a full queue drops its oldest sample. No sample is let go under the lock,
/// because that may need the host.
class SampleQueue {
public:
    using Samples = std::deque<SamplePtr>;

    explicit SampleQueue(std::size_t capacity) : capacity_(capacity) {}

    void put(SamplePtr sample);
    Samples drain();
    std::int64_t overflow() const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    Samples samples_;
    std::int64_t overflow_ = 0;
};

}  // namespace kivrel
