#include "presets/library/atomic_files.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/json_writer.h"
#include "support/on_exit.h"

namespace kivrel {
namespace {

using platform::FileSystem;

/// A name of 255 bytes is as long as a file system holds, which the UEVR name rule lets a file's name take whole.
constexpr std::size_t longest_name = 255;

/// The file's name, cut where needed at a whole character, so that a name made of it and `marks` more bytes fits.
/// Every name that is derived from a file's name is made through here.
std::string name_within(const Path& path, std::size_t marks) {
    std::string name = file_name(path);
    if (name.size() + marks <= longest_name) return name;
    std::size_t end = longest_name - marks;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0U) == 0x80U) --end;
    name.resize(end);
    return name;
}

/// The process, the random part and the marks of a temporary file take at most this much beside the file's own name.
constexpr std::size_t temporary_marks = 1 + 1 + 10 + 1 + 16 + 4;

std::string temporary_head(const Path& path, std::uint32_t process) {
    return fmt::format(".{}.{}.", name_within(path, temporary_marks), process);
}

constexpr std::string_view temporary_tail = ".tmp";

/// No two writers share it, be they threads or the application and its elevated copy; and no one can tell it in
/// advance, to put a link of theirs there first: its random part comes from the system's cryptography. The process
/// in it tells a recovery whose it is. The write makes it new, and so refuses anything already there.
Path temporary_sibling(const Path& path) {
    std::array<std::uint8_t, 8> random{};
    platform::fill_random(random);
    return path.parent_path() / path_from(fmt::format("{}{:02x}{}", temporary_head(path, platform::process_id()),
                                                      fmt::join(random, ""), temporary_tail));
}

/// Fills the temporary file, then puts it in place of `path` in one step: a reader, or a kill, meets no file half
/// made. The temporary file goes on every way out.
void replace_whole(FileSystem& files, const Path& path, const Path& temporary, auto fill) {
    files.create_folders(path.parent_path());
    const OnExit discard([&] {
        if (!platform::exists(temporary)) return;
        platform::succeeds([&] { files.remove_tree(temporary); });  // Which also takes a read-only file.
    });
    fill(temporary);
    files.clear_readonly(path);
    files.replace(temporary, path);
}

}  // namespace

bool is_temporary_sibling(const Path& candidate, const Path& path, std::uint32_t process) {
    const std::string name = file_name(candidate);
    return platform::same_path(candidate.parent_path(), path.parent_path()) &&
           name.starts_with(temporary_head(path, process)) && name.ends_with(temporary_tail);
}

void atomic_write(FileSystem& files, const Path& path, std::string_view bytes) {
    replace_whole(files, path, temporary_sibling(path), [&](const Path& temporary) { files.write(temporary, bytes); });
}

void atomic_write_like(FileSystem& files, const Path& path, const platform::FileContent& content) {
    replace_whole(files, path, temporary_sibling(path),
                  [&](const Path& temporary) { files.write_like(temporary, content); });
}

void atomic_json_write(FileSystem& files, const Path& path, const Json& data) {
    const std::string_view line_end = platform::line_end();
    std::string text;
    for (const char& byte : indented_json(data, 3) + '\n') text += byte == '\n' ? line_end : std::string_view(&byte, 1);
    atomic_write(files, path, text);
}

void atomic_copy(FileSystem& files, const Path& source, const Path& destination) {
    replace_whole(files, destination, temporary_sibling(destination), [&](const Path& temporary) {
        files.copy(source, temporary);
        files.clear_readonly(temporary);
    });
}

std::string timestamp() {
    using Clock = std::chrono::system_clock;
    const auto now = std::chrono::floor<std::chrono::microseconds>(Clock::now());
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    return fmt::format("{:%Y%m%d-%H%M%S}-{:06}", platform::local_time(Clock::to_time_t(second)),
                       (now - second).count());
}

// The copy is made under the file's own temporary name, which a recovery that knows the file looks for.
Path backup_file(FileSystem& files, const Path& path) {
    const std::string marks = ".bak." + timestamp();
    const Path backup = path.parent_path() / path_from(name_within(path, marks.size()) + marks);
    replace_whole(files, backup, temporary_sibling(path), [&](const Path& temporary) { files.copy(path, temporary); });
    return backup;
}

}  // namespace kivrel
