// What each system supplies to the code in this folder that they share. Not for the layers above.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/process.h"
#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

/// Closed to other users. False if the name is taken.
bool create_private_folder(const Path& path);

/// A new folder in the temporary location, named with the prefix and a random part, made by `create`, which is
/// false when the name is taken.
Path unique_temporary_folder(std::string_view prefix, const std::function<bool(const Path&)>& create);
/// The same in another folder.
Path unique_folder_in(const Path& location, std::string_view prefix, const std::function<bool(const Path&)>& create);

std::optional<Path> home_folder();
Path default_temporary_location();

/// With CR LF, and a CR alone, turned into "\n".
std::string with_plain_line_ends(std::string_view text);

/// What a run keeps of one of a program's streams, read a pass at a time.
class KeptOutput {
public:
    /// The first `kept_output_limit` bytes that came through.
    const std::string& bytes() const { return bytes_; }
    /// Whether more came through than `bytes` holds.
    bool cut() const { return cut_; }

    /// Takes what `read_some` gives until it gives nothing (it fills a block with what the pipe holds now and says
    /// how much), keeping what fits and dropping the rest. One pass reads no more than the bound: a program that
    /// writes as fast as it is read cannot hold its run past the time limit, and a pass after the program ended
    /// still takes all of what it wrote that can be kept.
    template <typename ReadSome>
    void take_pass(ReadSome&& read_some) {
        std::array<char, 65536> block{};
        for (std::size_t taken = 0; taken < kept_output_limit;) {
            const std::size_t count = read_some(std::span(block));
            if (count == 0) return;
            const std::size_t room = kept_output_limit - bytes_.size();
            bytes_.append(block.data(), std::min(count, room));
            cut_ = cut_ || count > room;
            taken += count;
        }
    }

private:
    std::string bytes_;
    bool cut_ = false;
};

/// The system takes texts up to their first NUL, so one that holds a NUL must not reach it.
inline bool holds_nul(const auto& text) {
    return text.find(typename std::decay_t<decltype(text)>::value_type{}) != text.npos;
}

/// The bytes of an opened file that was `size` bytes long when it was opened, refused as too large when it holds
/// more than `limit`: the file is not read then, and a file that grows is read no further than one byte past it.
template <typename File>
std::string read_within(const File& file, const Path& subject, std::uint64_t size, std::size_t limit) {
    if (size > limit) throw OsError(std::errc::file_too_large, subject);
    const bool bounded = limit < std::numeric_limits<std::size_t>::max();
    std::string bytes = read_from(file, subject, bounded ? limit + 1 : limit);
    if (bytes.size() > limit) throw OsError(std::errc::file_too_large, subject);
    return bytes;
}

}  // namespace kivrel::platform
