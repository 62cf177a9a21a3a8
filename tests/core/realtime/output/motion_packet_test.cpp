#include "realtime/output/motion_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <random>
#include <thread>

#include "support/on_exit.h"

namespace kivrel {
namespace {

using Words = std::array<std::uint32_t, 9>;

TEST(MotionPacket, CountersWrapToValuesThatTheDriverAccepts) {
    EXPECT_EQ(next_packet_sequence(0x7FFF'FFFC), 0x7FFF'FFFEU);
    EXPECT_EQ(next_packet_sequence(0x7FFF'FFFE), 2U);
    EXPECT_EQ(next_click_sequence(0xFFFF'FFFF), 1U);
}

/// The driver's side of the protocol.
Words read_whole(const platform::SharedBlock& block) {
    const auto load = [&](std::size_t index) {
        return std::atomic_ref(static_cast<std::uint32_t*>(block.data())[index]).load(std::memory_order_acquire);
    };
    for (Words words{};;) {
        for (std::size_t index = 0; index < words.size(); ++index) words[index] = load(index);
        if (words[0] % 2 == 0 && load(0) == words[0]) return words;
    }
}

/// Every word of it equals the sequence.
MotionPacket uniform_packet(std::uint32_t sequence) {
    const std::uint64_t twice = std::uint64_t{sequence} << 32 | sequence;
    const auto real = std::bit_cast<float>(sequence);
    return {sequence, static_cast<std::int64_t>(twice), real, real, twice, sequence, sequence};
}

// A native reader is quick enough to fall between two stores of one packet.
TEST(PacketBlock, AReaderWithItsOwnViewNeverSeesAMixOfTwoPackets) {
    constexpr std::uint32_t last = 200'000;
    const std::string name = "KivrelPacketTest" + std::to_string(std::random_device{}());
    const OnExit remove_on_linux([&] { std::remove(("/dev/shm/" + name).c_str()); });
    PacketBlock block(name);
    block.write(uniform_packet(2));
    const platform::SharedBlock view(name, PacketBlock::size);

    const std::jthread writer([&] {
        for (std::uint32_t sequence = 4; sequence <= last; sequence += 2) block.write(uniform_packet(sequence));
    });
    for (Words expected{}; expected[0] != last;) {
        const Words words = read_whole(view);
        expected.fill(words[0]);
        ASSERT_EQ(words, expected);
    }
}

}  // namespace
}  // namespace kivrel
