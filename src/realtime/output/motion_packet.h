// What the SteamVR driver reads, and the shared memory in which it finds it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_block.h"

namespace kivrel {

/// In the block these fields lie packed and little-endian, 36 bytes from offset 0: "<iqffQII" in the notation of
/// Python's struct module.
struct MotionPacket {
    std::uint32_t sequence = 0;     ///< Even. The driver reads it as signed.
    std::int64_t timestamp_ms = 0;  ///< Since the Unix epoch.
    float x = 0.0F;
    float y = 0.0F;
    std::uint64_t held_button_mask = 0;
    std::uint32_t click_sequence = 0;  ///< The driver sees a click as a change of this.
    std::uint32_t click_button_mask = 0;
};

/// Starts over before the driver would see a negative number.
constexpr std::uint32_t next_packet_sequence(std::uint32_t sequence) {
    return sequence >= std::uint32_t{std::numeric_limits<std::int32_t>::max()} - 1 ? 2 : sequence + 2;
}

/// Skips zero, which means that there has been no click yet.
constexpr std::uint32_t next_click_sequence(std::uint32_t sequence) {
    return sequence == std::numeric_limits<std::uint32_t>::max() ? 1 : sequence + 1;
}

/// Where packets go. It is called by one thread at a time.
class PacketSink {
public:
    virtual ~PacketSink() = default;

    /// Opens whatever is not open. Throws OsError.
    virtual void write(const MotionPacket& packet) = 0;
    virtual void close() = 0;
};

/// Shares no lock with its reader. The sequence is odd while the rest is being written, so a reader that finds the
/// same even sequence before and after its copy has a whole packet.
class PacketBlock final : public PacketSink {
public:
    static constexpr std::string_view name = "MotionVector";  ///< Without a namespace prefix: the driver's name.
    static constexpr std::size_t size = 4096;

    explicit PacketBlock(std::string block_name = std::string(name)) : name_(std::move(block_name)) {}

    void write(const MotionPacket& packet) override;
    void close() override { block_.reset(); }

private:
    std::string name_;
    std::optional<platform::SharedBlock> block_;
};

}  // namespace kivrel
