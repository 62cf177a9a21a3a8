#include "platform/ownership.h"

#include <fmt/format.h>

#include <charconv>

namespace kivrel::platform {

bool is_trusted(const Ownership& ownership) {
    return !ownership.others_may_change &&
           (ownership.owner == Account::current() || ownership.owner.is_administrator());
}

bool is_trusted_in(const Ownership& folder, const Ownership& entry) {
    if (!is_trusted(folder) || !(entry.owner == Account::current() || entry.owner.is_administrator())) return false;
    return !entry.others_may_change || (folder.shields_entries && !entry.reached_otherwise);
}

std::string EntryIdentity::text() const {
    std::string shown = fmt::format("{:x}:", volume);
    for (const std::uint8_t byte : file) shown += fmt::format("{:02x}", byte);
    return shown;
}

std::optional<EntryIdentity> EntryIdentity::from_text(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.size() - colon - 1 != 2 * std::tuple_size_v<decltype(file)>)
        return std::nullopt;
    EntryIdentity read;
    const auto parsed = std::from_chars(text.data(), text.data() + colon, read.volume, 16);
    if (parsed.ec != std::errc{} || parsed.ptr != text.data() + colon || colon == 0) return std::nullopt;
    const char* digits = text.data() + colon + 1;
    for (std::uint8_t& byte : read.file) {
        const auto one = std::from_chars(digits, digits + 2, byte, 16);
        if (one.ec != std::errc{} || one.ptr != digits + 2) return std::nullopt;
        digits += 2;
    }
    return read.text() == text ? std::optional(read) : std::nullopt;
}

}  // namespace kivrel::platform
