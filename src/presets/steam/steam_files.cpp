/*
 * Runs every file system call through one helper that turns an OsError into an empty result, so
 * that callers need a single case for whatever cannot be read.
 */
#include "presets/steam/steam_files.h"

#include "platform/files.h"
#include "support/text.h"

namespace kivrel {
namespace {

template <class Look>
std::invoke_result_t<Look> or_nothing(Look look) {
    try {
        return look();
    } catch (const OsError&) {
        return {};
    }
}

}  // namespace

std::string read_steam_text(const Path& path) {
    return or_nothing([&] {
        // One byte past the limit is asked for: a file of exactly the limit passes, a longer one
        // shows itself and is dropped whole.
        const std::string bytes = platform::read_file(path, steam_text_limit + 1);
        return bytes.size() > steam_text_limit ? std::string() : decode_lossy(bytes);
    });
}

std::vector<Path> list_steam_folder(const Path& folder) {
    return or_nothing([&] { return platform::list_folder(folder); });
}

std::optional<std::chrono::nanoseconds> modification_time(const Path& path) {
    return or_nothing([&] { return std::optional(platform::file_status(path).modified); });
}

std::optional<Path> try_resolve(const Path& path) {
    return or_nothing([&] { return std::optional(platform::resolve(path)); });
}

}  // namespace kivrel
