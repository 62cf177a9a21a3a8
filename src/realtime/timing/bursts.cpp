#include "realtime/timing/bursts.h"

#include <algorithm>
#include <utility>

#include "realtime/timing/constants.h"

namespace kivrel {
namespace {

/// The bursts counted are those of the rate's own window.
constexpr Nanoseconds burst_window = rate_diagnostic_window;

/// The pace is trusted over two read intervals at least, so that one read's jitter cannot carry it into the other
/// mode's range.
constexpr Nanoseconds shortest_pace_span = std::chrono::milliseconds{80};

/// A burst longer than any read is a backlog handed over at once: its samples say nothing of the pace.
constexpr std::int64_t longest_read = static_cast<std::int64_t>(batch_size(PhysicalMode::hz200));

}  // namespace

std::optional<std::int64_t> BurstAssembler::observe(Instant arrival) {
    std::optional<std::int64_t> ended;
    if (open_length_ > 0 && arrival - last_arrival_ > burst_idle_boundary) ended = finalize();
    if (open_length_ == 0) open_start_ = arrival;
    ++open_length_;
    last_arrival_ = arrival;
    return ended;
}

std::optional<std::int64_t> BurstAssembler::finalize_if_idle(Instant now, Nanoseconds boundary) {
    if (open_length_ == 0 || now - last_arrival_ < boundary) return std::nullopt;
    return finalize();
}

std::int64_t BurstAssembler::common_burst_size() const {
    const auto most = std::ranges::max_element(recent_lengths_, {}, [](const auto& entry) { return entry.second; });
    return most == recent_lengths_.end() ? 0 : most->first;
}

bool BurstAssembler::is_usual_length(std::int64_t length) const {
    const auto found = recent_lengths_.find(length);
    return found != recent_lengths_.end() &&
           std::ranges::none_of(recent_lengths_, [&](const auto& entry) { return entry.second > found->second; });
}

std::optional<PhysicalMode> BurstAssembler::mode_of_reads(std::int64_t length) const {
    const std::optional<PhysicalMode> by_size = mode_by_batch_size(length);
    if (!by_size) return std::nullopt;
    return paced_mode().value_or(*by_size);
}

std::int64_t BurstAssembler::finalize() {
    recent_.push_back({open_start_, open_length_});
    ++recent_lengths_[open_length_];
    while (recent_.front().start < open_start_ - burst_window) {
        if (--recent_lengths_[recent_.front().length] == 0) recent_lengths_.erase(recent_.front().length);
        recent_.pop_front();
    }
    return std::exchange(open_length_, 0);
}

/// The samples of the recent bursts over the time from the first one's start to the newest start. Measured from start
/// to start, so that a read's samples are not counted at both ends of the span, as a rate from the first sample to
/// the last counts them: over a few reads of 8 that reads well above 200 Hz.
std::optional<PhysicalMode> BurstAssembler::paced_mode() const {
    if (open_length_ == 0 && recent_.empty()) return std::nullopt;
    const Instant newest = open_length_ > 0 ? open_start_ : recent_.back().start;
    std::int64_t samples = 0;
    Instant first = newest;
    for (auto burst = recent_.rbegin(); burst != recent_.rend() && burst->length <= longest_read; ++burst) {
        if (burst->start >= newest) continue;  // Pieces stamped alike begin with the newest.
        samples += burst->length;
        first = burst->start;
    }
    const Seconds span = newest - first;
    if (span < shortest_pace_span) return std::nullopt;
    return classify_physical_rate(static_cast<double>(samples) / span.count());
}

void ModeLock::detect(Side side, std::optional<PhysicalMode> mode) {
    if (mode && !locked()) detected_[side] = mode;
}

}  // namespace kivrel
