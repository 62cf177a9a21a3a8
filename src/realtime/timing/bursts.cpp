#include "realtime/timing/bursts.h"

#include <algorithm>
#include <utility>

#include "realtime/timing/constants.h"

namespace kivrel {

std::optional<std::int64_t> BurstAssembler::observe(Instant arrival) {
    std::optional<std::int64_t> ended;
    if (open_length_ > 0 && arrival - last_arrival_ > burst_idle_boundary) ended = finalize();
    ++open_length_;
    last_arrival_ = arrival;
    return ended;
}

std::optional<std::int64_t> BurstAssembler::finalize_if_idle(Instant now, Nanoseconds boundary) {
    if (open_length_ == 0 || now - last_arrival_ < boundary) return std::nullopt;
    return finalize();
}

std::int64_t BurstAssembler::common_burst_size() const {
    const auto most = std::ranges::max_element(size_histogram_, {}, [](const auto& entry) { return entry.second; });
    return most == size_histogram_.end() ? 0 : most->first;
}

bool BurstAssembler::is_usual_length(std::int64_t length) const {
    const auto found = size_histogram_.find(length);
    return found != size_histogram_.end() &&
           std::ranges::none_of(size_histogram_, [&](const auto& entry) { return entry.second > found->second; });
}

std::int64_t BurstAssembler::finalize() {
    ++size_histogram_[open_length_];
    return std::exchange(open_length_, 0);
}

void ModeLock::detect(Side side, std::optional<PhysicalMode> mode) {
    if (mode && !locked()) detected_[side] = mode;
}

}  // namespace kivrel
