/*
 * Keeps recent arrival times and derives the packet rate and its mode from the span between the
 * oldest and the newest.
 */
#include "realtime/timing/rate_detector.h"

#include "realtime/timing/constants.h"

namespace kivrel {

RateSnapshot PhysicalRateDetector::observe(Instant arrival) {
    arrivals_.push_back(arrival);
    ++packet_count_;
    return snapshot(arrival);
}

RateSnapshot PhysicalRateDetector::snapshot(Instant now) {
    trim(now);
    const Seconds elapsed = arrivals_.empty() ? Nanoseconds::zero() : age(arrivals_.front(), arrivals_.back());
    // Counts intervals, not arrivals: 101 arrivals across one second give 100 Hz.
    const double rate = elapsed > Seconds::zero() ? static_cast<double>(arrivals_.size() - 1) / elapsed.count() : 0.0;
    return {.rate_hz = rate,
            .mode = classify_physical_rate(rate),
            .elapsed = elapsed,
            .packet_count = packet_count_,
            .ready = ready()};
}

// The last two arrivals stay however old they are, so a pause does not erase the rate.
void PhysicalRateDetector::trim(Instant now) {
    while (arrivals_.size() > 2 && arrivals_.front() < now - rate_diagnostic_window) arrivals_.pop_front();
}

}  // namespace kivrel
