/*
 * Repeats pread and write until the wanted bytes have moved, as one call may transfer fewer than
 * asked.
 */
#include "platform/linux/descriptor.h"

#include <algorithm>
#include <array>

namespace kivrel::platform {

std::string read_from(const Descriptor& file, const Path& subject, std::size_t limit, std::uint64_t offset) {
    std::string bytes;
    std::array<char, 65536> block{};
    while (bytes.size() < limit) {
        const std::size_t wanted = std::min(block.size(), limit - bytes.size());
        // The descriptor's own offset is neither used nor moved: from offset 100, with 40 bytes
        // read, the next read starts at 140.
        const auto position = static_cast<off_t>(offset + bytes.size());
        const auto count = checked_call(subject, [&] { return pread(file.get(), block.data(), wanted, position); });
        if (count == 0) break;
        bytes.append(block.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

void write_durably(const Descriptor& file, const Path& subject, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = checked_call(subject, [&] { return ::write(file.get(), bytes.data(), bytes.size()); });
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Written bytes may still be only in the system's cache, and a failure to flush them throws
    // here.
    checked_call(subject, [&] { return fdatasync(file.get()); });
}

}  // namespace kivrel::platform
