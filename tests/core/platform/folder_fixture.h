// A folder of its own for each test, under a name that no narrow code page of the West can spell.
#pragma once

#include <gmock/gmock.h>

#include <map>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/files.h"

namespace kivrel {

class InFolder : public testing::Test {
protected:
    Path at(std::string_view name) const { return root / path_from(name); }

    Path put(std::string_view name, std::string_view bytes) {
        files.create_folders(at(name).parent_path());
        files.write(at(name), bytes);
        return at(name);
    }

    /// Whether the link to a folder could be made: on Windows that takes a privilege that a user may lack.
    static bool makes_link(const Path& target, const Path& link) {
        std::error_code refused;
        std::filesystem::create_directory_symlink(target, link, refused);
        return !refused;
    }

    static void make_readonly(const Path& path) { permissions(path, std::filesystem::perms::owner_read); }

    /// The bytes of every file below the folder.
    std::map<Path, std::string> contents() const {
        std::map<Path, std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) found[entry.path()] = platform::read_file(entry.path());
        }
        return found;
    }

    platform::FileSystem& files = platform::local_files();
    platform::TemporaryFolder folder{"kivrel 测试 "};
    const Path root = folder.path();
};

/// Whether this runs under Wine, which is no Windows in some ways: it shows a file an access list made from its mode,
/// which lets everyone read it, and keeps no deletion pending.
inline bool under_wine() {
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

inline auto throws_os_error(std::errc code) {
    return testing::Throws<OsError>(testing::Truly([code](const OsError& error) { return error.code() == code; }));
}

}  // namespace kivrel
