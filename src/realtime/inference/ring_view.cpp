/*
 * Lays a ring of feature rows and a parallel list of tick stamps over two byte blocks that belong
 * to someone else. A tick's slot is its remainder by the capacity, so a row replaces the one
 * written a full capacity earlier. Reading compares the stamps with the ticks it expects before it
 * copies. Construction leaves the blocks' content as it finds it; only a reset empties them.
 */
#include "realtime/inference/ring_view.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

#include "support/errors.h"

namespace kivrel {
namespace {

// Ticks count from 1, so this stamp marks a slot without a row.
constexpr ModelTick no_row = -1;

/// Keeps a ring's size in bytes from overflowing.
constexpr std::int64_t largest_dimension = std::int64_t{1} << 30;

std::size_t dimension(std::int64_t size) {
    // Two dimensions at the limit, times four bytes a float, make 2^62 bytes, which a 64-bit size
    // still holds.
    if (size < 0 || size > largest_dimension) throw ValueError(fmt::format("环形缓存尺寸无效: {}", size));
    return static_cast<std::size_t>(size);
}

template <class Value>
std::span<Value> lay_over(std::span<std::byte> block, std::size_t count) {
    if (block.size() < count * sizeof(Value)) throw Error("共享特征缓存小于声明的尺寸");
    return {reinterpret_cast<Value*>(block.data()), count};
}

}  // namespace

// A slot count below one is raised to one, which keeps the remainder in `slot_of` from dividing by
// zero.
RingShape::RingShape(std::int64_t slots, std::int64_t row_size)
    : capacity(dimension(std::max<std::int64_t>(slots, 1))), channels(dimension(row_size)) {}

std::size_t RingShape::window_length(std::int64_t length) const {
    if (length < 1 || std::cmp_greater(length, capacity)) {
        throw ValueError(fmt::format("环形缓存窗口长度无效: {}/{}", length, capacity));
    }
    return static_cast<std::size_t>(length);
}

RingView::RingView(RingShape shape, std::span<std::byte> features, std::span<std::byte> ticks)
    : shape_(shape),
      features_(lay_over<float>(features, shape.capacity * shape.channels)),
      ticks_(lay_over<ModelTick>(ticks, shape.capacity)) {}

void RingView::write(ModelTick tick, std::span<const float> row) {
    // The copy runs for the length of `row`, not of the slot, so the two must match.
    std::ranges::copy(row, row_of(tick).begin());
    ticks_[slot_of(tick)] = tick;
}

void RingView::read_window(ModelTick end_tick, std::size_t length, std::span<float> window) const {
    // With a capacity of 5, a window of 4 rows ending at tick 12 covers ticks 9 to 12, in slots 4,
    // 0, 1 and 2.
    const ModelTick first_tick = end_tick - static_cast<ModelTick>(length) + 1;
    std::vector<ModelTick> stored;
    stored.reserve(length);
    bool contiguous = true;
    for (ModelTick tick = first_tick; tick <= end_tick; ++tick) {
        stored.push_back(ticks_[slot_of(tick)]);
        contiguous = contiguous && stored.back() == tick;
    }
    // Tested before anything is copied, so a failed read leaves `window` untouched. The loop above
    // goes on after a mismatch so that the message can list every stamp.
    if (!contiguous) {
        throw Error(fmt::format("共享特征缓存 tick 不连续: expected={}..{}, actual=[{}]", first_tick, end_tick,
                                fmt::join(stored, ", ")));
    }
    auto next = window.begin();
    for (const ModelTick tick : stored) next = std::ranges::copy(row_of(tick), next).out;
}

void RingView::reset() {
    std::ranges::fill(features_, 0.0F);
    std::ranges::fill(ticks_, no_row);
}

std::size_t RingView::slot_of(ModelTick tick) const {
    const auto capacity = static_cast<ModelTick>(shape_.capacity);
    const ModelTick remainder = tick % capacity;
    // The remainder takes the sign of the tick, and a window that reaches back before the first
    // point has negative ones: with a capacity of 5, tick -1 belongs in slot 4.
    return static_cast<std::size_t>(remainder < 0 ? remainder + capacity : remainder);
}

std::span<float> RingView::row_of(ModelTick tick) const {
    return features_.subspan(slot_of(tick) * shape_.channels, shape_.channels);
}

}  // namespace kivrel
