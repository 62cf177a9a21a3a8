// The ways below a folder that a walk must refuse, on both of its roads: in one call and level by level. Seccomp
// filters in children stand for a kernel or a sandbox that refuses openat2, and trap the calls of the other road.
#include "platform/linux/beneath.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/folder_fixture.h"
#include "platform/held_folder.h"

namespace kivrel::platform {
namespace {

/// A way walked below the test's folder, after links are put in place of the folders of `linked` (a link to a copy
/// elsewhere that holds the same names, so that following it would reach a file), and how it ends: refused with
/// `code`, naming `level`, or at "one/two/three", which holds "file".
struct Way {
    std::string_view what;
    std::string_view linked;
    std::string_view walked;
    std::optional<std::errc> code;
    std::string_view level;
};

const std::array ways{
    Way{"no link on the way", "", "one/two/three", std::nullopt, ""},
    Way{"a link at the first level", "one", "one/two/three", std::errc::too_many_symbolic_link_levels, "one"},
    Way{"a link at a middle level", "one/two", "one/two/three", std::errc::too_many_symbolic_link_levels, "one/two"},
    Way{"a link at the last level", "one/two/three", "one/two/three", std::errc::too_many_symbolic_link_levels,
        "one/two/three"},
    Way{"\"..\" in a name", "", "one/../one/two/three", std::errc::invalid_argument, "one/.."},
    Way{"a missing level", "", "one/missing/three", std::errc::no_such_file_or_directory, "one/missing"},
    Way{"a file on the way", "", "one/two/three/file/four", std::errc::not_a_directory, "one/two/three/file"},
};

/// What differs from the table when each way is walked below its own folder in `root`; empty where nothing does.
std::string mismatches(const Path& root) {
    std::string found;
    int row = 0;
    for (const Way& way : ways) {
        const Path base = root / std::to_string(++row);
        for (const std::string_view tree : {"one/two/three/file", "elsewhere/one/two/three/file"}) {
            local_files().create_folders((base / path_from(tree)).parent_path());
            local_files().write(base / path_from(tree), tree);
        }
        if (!way.linked.empty()) {
            local_files().remove_tree(base / path_from(way.linked));
            create_directory_symlink(base / "elsewhere" / path_from(way.linked), base / path_from(way.linked));
        }
        std::string outcome;
        try {
            outcome = held_without_links(base / path_from(way.walked)).read("file");
        } catch (const OsError& error) {
            outcome = fmt::format("{} at {}", error.code().message(), path_text(error.path()));
        }
        const std::string expected = way.code ? fmt::format("{} at {}", std::make_error_code(*way.code).message(),
                                                            path_text(base / path_from(way.level)))
                                              : "one/two/three/file";
        if (outcome != expected) found += fmt::format("{}: {}, not {}\n", way.what, outcome, expected);
    }
    // A magic link of /proc leads wherever the process it is of looks: refused as any other link.
    const Path magic = Path("/proc") / std::to_string(getpid()) / "cwd";
    try {
        held_without_links(magic / "anything");
        found += "a magic link on the way: followed\n";
    } catch (const OsError& error) {
        if (error.code() != std::errc::too_many_symbolic_link_levels || error.path() != magic)
            found += fmt::format("a magic link on the way: {} at {}\n", error.what(), path_text(error.path()));
    }
    return found;
}

/// The result of a filter program's test.
constexpr std::uint32_t with_errno(int failure) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(failure) & SECCOMP_RET_DATA);
}

constexpr sock_filter statement(std::uint32_t code, std::uint32_t value) {
    return {static_cast<std::uint16_t>(code), 0, 0, value};
}

constexpr sock_filter jump_if_equal(std::uint32_t value, std::uint8_t if_equal, std::uint8_t otherwise) {
    return {BPF_JMP | BPF_JEQ | BPF_K, if_equal, otherwise, value};
}

/// Loads the filter into this process for good: only in a child. The numbers are those of the build's own machine.
template <std::size_t length>
void filter_calls(const std::array<sock_filter, length>& filter) {
    sock_fprog program{length, const_cast<sock_filter*>(filter.data())};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("seccomp");
        _exit(3);
    }
}

/// As a kernel without openat2 (ENOSYS), a sandbox that refuses it (EPERM), or, with EIO, a trap for a call.
void refuse_openat2(int failure) {
    filter_calls(std::array{
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump_if_equal(SYS_openat2, 0, 1),
        statement(BPF_RET | BPF_K, with_errno(failure)),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

/// Fails every openat below an open folder: the call that a walk level by level makes at each level.
void refuse_openat_below_folders(int failure) {
    constexpr auto working_folder = static_cast<std::uint32_t>(AT_FDCWD);
    filter_calls(std::array{
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        jump_if_equal(SYS_openat, 0, 3),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),  // The low half, on a little-endian CPU.
        jump_if_equal(working_folder, 1, 0),
        statement(BPF_RET | BPF_K, with_errno(failure)),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
}

/// Ends a child with what `found` says: 0 where it is empty, else 1, with it on the standard error.
[[noreturn]] void end_with(const std::string& found) {
    std::fputs(found.c_str(), stderr);
    std::fflush(stderr);
    _exit(found.empty() ? 0 : 1);
}

class WalkBeneath : public InFolder {
protected:
    static bool kernel_resolves_in_one_call() { return first_found == Resolution::in_one_call; }

    void TearDown() override { resolve_by(first_found); }

    static inline const Resolution first_found = resolution();
};

class OnEachRoad : public WalkBeneath, public testing::WithParamInterface<Resolution> {
protected:
    void SetUp() override {
        if (GetParam() == Resolution::in_one_call && !kernel_resolves_in_one_call())
            GTEST_SKIP() << "This kernel, or a sandbox, keeps openat2 from this process.";
        resolve_by(GetParam());
    }
};

TEST_P(OnEachRoad, RefusesEveryLinkOnTheWayAndNamesTheLevel) {
    EXPECT_EQ(mismatches(root), "");
    EXPECT_EQ(resolution(), GetParam());
}

TEST_P(OnEachRoad, OpensOnlyTheEntriesOfTheHeldFolderThemselves) {
    put("held/file", "held");
    put("elsewhere/sub/file", "elsewhere");
    create_directory_symlink(at("elsewhere/sub"), at("held/folder_link"));
    create_symlink(at("elsewhere/sub/file"), at("held/file_link"));
    const HeldFolder held(at("held"));
    EXPECT_THAT([&] { held.folder("folder_link"); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { held.read("file_link"); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { held.folder("file"); }, throws_os_error(std::errc::not_a_directory));
    EXPECT_THAT([&] { held.read("missing"); }, throws_os_error(std::errc::no_such_file_or_directory));
    held.write_new("file_link", "new");
    EXPECT_EQ(held.read("file_link"), "new");
    EXPECT_EQ(platform::read_file(at("elsewhere/sub/file")), "elsewhere");
}

INSTANTIATE_TEST_SUITE_P(Roads, OnEachRoad, testing::Values(Resolution::in_one_call, Resolution::level_by_level),
                         [](const testing::TestParamInfo<Resolution>& road) {
                             return road.param == Resolution::in_one_call ? "InOneCall" : "LevelByLevel";
                         });

/// In a child whose openat2 fails with EIO: what differs from the road in one call meeting that trap.
std::string trap_missed(const Path& folder) {
    resolve_by(Resolution::in_one_call);
    try {
        held_without_links(folder);
        return "openat2 was not trapped\n";
    } catch (const OsError& error) {
        return error.code() == std::errc::io_error ? "" : fmt::format("the trap gave {}\n", error.what());
    }
}

// With openat2 trapped, the forced walk level by level still refuses all that it must: it is what runs, and alone.
TEST_F(WalkBeneath, TheForcedWalkLevelByLevelCallsNoOpenat2) {
    EXPECT_EXIT(
        {
            refuse_openat2(EIO);
            const std::string found = trap_missed(root);
            resolve_by(Resolution::level_by_level);
            end_with(found + mismatches(root));
        },
        testing::ExitedWithCode(0), "");
}

// A kernel without openat2, or a sandbox that refuses it, turns the walk to the road level by level at the first
// refusal, and the walk refuses as much.
TEST_F(WalkBeneath, TurnsToTheWalkLevelByLevelWhereOpenat2IsRefused) {
    for (const int refusal : {ENOSYS, EPERM}) {
        SCOPED_TRACE(refusal);
        EXPECT_EXIT(
            {
                refuse_openat2(refusal);
                resolve_by(Resolution::in_one_call);
                std::string found = mismatches(root / std::to_string(refusal));
                if (resolution() != Resolution::level_by_level) found += "still resolving in one call\n";
                end_with(found);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The road in one call holds no folder on the way: walking 20 levels down opens nothing below a folder but the end.
TEST_F(WalkBeneath, TakesEveryLevelOfTheWayInOneCall) {
    if (!kernel_resolves_in_one_call()) GTEST_SKIP() << "This kernel, or a sandbox, keeps openat2 from this process.";
    Path deep = root;
    for (int level = 0; level < 20; ++level) deep /= path_from(fmt::format("level {}", level));
    files.create_folders(deep);
    files.write(deep / "file", "deep");
    EXPECT_EXIT(
        {
            refuse_openat_below_folders(EIO);
            resolve_by(Resolution::in_one_call);
            std::string found;
            try {
                if (held_without_links(deep).read("file") != "deep") found = "another file was read\n";
            } catch (const OsError& error) {
                found = fmt::format("{}\n", error.what());
            }
            end_with(found);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kivrel::platform
