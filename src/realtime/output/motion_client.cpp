/*
 * Turns motion and button calls into whole packets for the sink. Each sending call edits the
 * pending packet under the mutex, and `write_packet_locked` stamps a copy and writes it. The edits
 * stay in the pending packet after a failed write, so the next packet carries them.
 */
#include "realtime/output/motion_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/clock.h"
#include "realtime/mapping/buttons.h"
#include "support/errors.h"

namespace kivrel {
namespace {

float axis(double speed) {
    constexpr double limit = std::numeric_limits<float>::max();
    // Clamped first, since converting a double beyond the float range is undefined.
    return static_cast<float>(std::clamp(speed, -limit, limit));
}

}  // namespace

std::uint32_t MotionOutputClient::button_bit(std::int64_t button_id) {
    if (!is_button(button_id)) throw ValueError(fmt::format("不支持的 Kivrels 按钮 ID: {}", button_id));
    return std::uint32_t{1} << button_id;
}

bool MotionOutputClient::send_motion(double forward_speed, double turn_speed, bool is_moving) {
    const std::scoped_lock lock(mutex_);
    packet_.x = is_moving ? axis(turn_speed) : 0.0F;
    packet_.y = is_moving ? axis(forward_speed) : 0.0F;
    return write_packet_locked();
}

bool MotionOutputClient::send_button(std::int64_t button_id, bool pressed) {
    // Found before locking, so that a bad id throws with the packet untouched. The 64 bits matter
    // below: the complement of a 32-bit value would clear the upper half of the mask too.
    const std::uint64_t bit = button_bit(button_id);
    const std::scoped_lock lock(mutex_);
    packet_.held_button_mask = pressed ? packet_.held_button_mask | bit : packet_.held_button_mask & ~bit;
    return write_packet_locked();
}

bool MotionOutputClient::click_button(std::int64_t button_id) {
    const std::uint32_t bit = button_bit(button_id);
    const std::scoped_lock lock(mutex_);
    packet_.click_sequence = next_click_sequence(packet_.click_sequence);
    packet_.click_button_mask = bit;
    return write_packet_locked();
}

void MotionOutputClient::close() {
    const std::scoped_lock lock(mutex_);
    sink_->close();
    report_.disconnect();
}

bool MotionOutputClient::write_packet_locked() {
    // A copy, so that a failed write uses up no sequence: after 6, the next attempt is 8 again.
    MotionPacket next = packet_;
    next.sequence = next_packet_sequence(packet_.sequence);
    next.timestamp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(platform::wall_time()).count();
    try {
        sink_->write(next);
    } catch (const OsError& error) {
        // Once closed, the sink has to open afresh at the next write.
        sink_->close();
        report_.fail(error.what());
        return false;
    }
    packet_ = next;
    report_.succeed();
    return true;
}

}  // namespace kivrel
