#include "realtime/output/motion_packet.h"

#include <array>
#include <atomic>
#include <bit>

namespace kivrel {
namespace {

using Word = std::uint32_t;

static_assert(std::endian::native == std::endian::little);
static_assert(std::atomic_ref<Word>::is_always_lock_free, "The reader is another process.");

/// All that follows the sequence. The 64-bit fields are not aligned, so they go as halves.
std::array<Word, 8> body_words(const MotionPacket& packet) {
    const auto time = std::bit_cast<std::array<Word, 2>>(packet.timestamp_ms);
    const auto held = std::bit_cast<std::array<Word, 2>>(packet.held_button_mask);
    const auto stick = std::bit_cast<std::array<Word, 2>>(std::array{packet.x, packet.y});
    return {time[0], time[1], stick[0], stick[1], held[0], held[1], packet.click_sequence, packet.click_button_mask};
}

}  // namespace

void PacketBlock::write(const MotionPacket& packet) {
    if (!block_) block_.emplace(name_, size);
    Word* const words = static_cast<Word*>(block_->data());
    // Every store releases: no word of the body may overtake the odd sequence, nor the even one a word of the body.
    const auto store = [words](std::size_t index, Word value) {
        std::atomic_ref(words[index]).store(value, std::memory_order_release);
    };
    store(0, packet.sequence - 1);
    for (std::size_t index = 1; const Word word : body_words(packet)) store(index++, word);
    store(0, packet.sequence);
    block_->flush();
}

}  // namespace kivrel
