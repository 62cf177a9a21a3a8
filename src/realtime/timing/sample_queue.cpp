/*
 * Passes samples between threads through a bounded deque, each access under one mutex.
 */
#include "realtime/timing/sample_queue.h"

#include <utility>

namespace kivrel {

void SampleQueue::put(SamplePtr sample) {
    SamplePtr displaced;  // Outlives the lock.
    const std::scoped_lock locked(mutex_);
    // Needs a capacity of at least one, or `front` would be called on an empty deque.
    if (samples_.size() >= capacity_) {
        displaced = std::move(samples_.front());
        samples_.pop_front();
        ++overflow_;
    }
    samples_.push_back(std::move(sample));
}

SampleQueue::Samples SampleQueue::drain() {
    const std::scoped_lock locked(mutex_);
    return std::exchange(samples_, {});
}

std::int64_t SampleQueue::overflow() const {
    const std::scoped_lock locked(mutex_);
    return overflow_;
}

}  // namespace kivrel
