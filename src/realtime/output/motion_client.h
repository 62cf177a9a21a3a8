// The stick and buttons of our SteamVR controller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "realtime/output/device_state.h"
#include "realtime/output/motion_packet.h"

namespace kivrel {

/// For any thread. Each sending call writes one packet with the whole state, and returns whether the system took
/// it; if not, `state()` says why and the next call tries afresh. An unsupported button id is a ValueError and
/// changes nothing.
class MotionOutputClient {
public:
    /// Opens nothing until the first packet.
    explicit MotionOutputClient(std::unique_ptr<PacketSink> sink = std::make_unique<PacketBlock>())
        : sink_(std::move(sink)) {}

    bool send_motion(double forward_speed, double turn_speed, bool is_moving);
    bool send_button(std::int64_t button_id, bool pressed);
    bool click_button(std::int64_t button_id);

    /// Centres the stick. Held buttons stay held.
    bool send_stop() { return send_motion(0.0, 0.0, false); }

    /// A later packet reopens the block and counts on.
    void close();

    /// The bit of a button in the masks. Throws ValueError for an id that is not one of the buttons.
    static std::uint32_t button_bit(std::int64_t button_id);

    /// Connected means written, not read: the block works without a driver too.
    DeviceState state() const { return report_.read(); }

private:
    bool write_packet_locked();

    std::mutex mutex_;
    std::unique_ptr<PacketSink> sink_;
    MotionPacket packet_;  ///< Its sequence is that of the last one written whole.
    DeviceReport report_{false};
};

}  // namespace kivrel
