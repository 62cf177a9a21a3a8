#include "platform/windows/handle.h"

#include <algorithm>
#include <array>

#include "platform/windows/win32.h"

namespace kivrel::platform {

std::string read_from(const Handle& file, const Path& subject, std::size_t limit) {
    std::string bytes;
    std::array<char, 65536> block{};
    while (bytes.size() < limit) {
        const auto wanted = static_cast<DWORD>(std::min(block.size(), limit - bytes.size()));
        DWORD count = 0;
        if (!ReadFile(file.get(), block.data(), wanted, &count, nullptr)) throw_last_error(subject);
        if (count == 0) break;
        bytes.append(block.data(), count);
    }
    return bytes;
}

void write_durably(const Handle& file, const Path& subject, std::string_view bytes) {
    constexpr std::size_t most_at_once = std::size_t{1} << 20;
    while (!bytes.empty()) {
        const auto size = static_cast<DWORD>(std::min(bytes.size(), most_at_once));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), size, &written, nullptr)) throw_last_error(subject);
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) throw_last_error(subject);
}

}  // namespace kivrel::platform
