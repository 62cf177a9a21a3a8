/*
 * Checks that a HeldFolder keeps answering for the folder it opened, whatever its path leads to
 * later. The tests lay out entries by path, open the folder, then often rename it or put a link or
 * another folder in its place, and compare what the held folder does with what lies at each path.
 * Entries are reached by a single name, and links are refused or replaced, not followed. Where a
 * system refuses the rename or the link, a test takes another branch, skips or returns early.
 */
#include "platform/held_folder.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/folder_fixture.h"

namespace kivrel::platform {
namespace {

using HeldFolderTest = InFolder;

TEST_F(HeldFolderTest, ReadsOnlyItsOwnRegularFiles) {
    put("held/file", "bytes");
    put("held/sub/file", "deeper");
    const HeldFolder held(at("held"));
    EXPECT_EQ(held.read("file"), "bytes");
    // The limit is inclusive: the 5 bytes pass with a limit of 5, while a limit of 4 throws
    // instead of cutting the content short.
    EXPECT_EQ(held.read("file", 5), "bytes");
    EXPECT_THAT([&] { held.read("file", 4); }, throws_os_error(std::errc::file_too_large));
    EXPECT_EQ(held.folder("sub").read("file"), "deeper");
    // A name must be one component that is a regular file here. "../held/file" and "sub/file" are
    // refused although both lead to files that exist.
    for (const char* refused : {"sub", "missing", "..", "../held/file", "sub/file", ""}) {
        EXPECT_THROW(held.read(refused), OsError) << refused;
    }
    EXPECT_THROW(held.folder("file"), OsError);
    // This would lead back to the held folder itself, yet it is no single name.
    EXPECT_THROW(held.folder("sub/.."), OsError);
}

TEST_F(HeldFolderTest, ReachesItsOwnEntriesWhateverIsRenamedMeanwhile) {
    put("held/file", "bytes");
    put("elsewhere/file", "elsewhere");
    const HeldFolder held(at("held"));
    const HeldFolder made = held.create_folder("made");
    made.write_new("inner", "inner");
    // Creating demands a new folder: one that exists is an error and is not opened in its place.
    EXPECT_THROW(held.create_folder("made"), OsError);
    if (is_windows()) {
        EXPECT_THROW(files.replace(at("held"), at("moved")), OsError);
        EXPECT_THROW(files.replace(at("held/made"), at("held/moved")), OsError);
    } else {
        // Another folder with a "file" of its own now answers at the old path, so a read that went
        // by path would give "elsewhere".
        files.replace(at("held"), at("moved"));
        create_directory_symlink(at("elsewhere"), at("held"));
    }
    EXPECT_EQ(held.read("file"), "bytes");
    EXPECT_EQ(made.read("inner"), "inner");
}

TEST_F(HeldFolderTest, NeverFollowsALink) {
    if (is_windows()) GTEST_SKIP() << "Making links needs a privilege.";
    put("held/file", "bytes");
    put("elsewhere/secret", "secret");
    create_symlink(at("elsewhere/secret"), at("held/link"));
    create_directory_symlink(at("elsewhere"), at("held/folder_link"));
    const HeldFolder held(at("held"));
    EXPECT_THROW(held.read("link"), OsError);
    EXPECT_THROW(held.read("folder_link"), OsError);
    EXPECT_THROW(held.folder("folder_link"), OsError);
    // The folder to hold is itself subject to the rule: a link as the last component of its path
    // is refused too.
    EXPECT_THROW(HeldFolder{at("held/folder_link")}, OsError);
}

TEST_F(HeldFolderTest, WritesANewFileInPlaceOfWhatWasThere) {
    put("held/result", "old");
    files.create_folder(at("held/empty"));
    const HeldFolder held(at("held"));
    held.write_new("result", "new");
    // An empty folder gives way to the new file, but one with anything in it, as "full" below,
    // makes the write fail.
    held.write_new("empty", "a file now");
    EXPECT_EQ(platform::read_file(at("held/result")), "new");
    EXPECT_EQ(platform::read_file(at("held/empty")), "a file now");
    put("held/full/file", "");
    EXPECT_THROW(held.write_new("full", "x"), OsError);
}

TEST_F(HeldFolderTest, WritesANewFileInPlaceOfALink) {
    if (is_windows()) GTEST_SKIP() << "Making links needs a privilege.";
    put("elsewhere/target", "kept");
    files.create_folder(at("held"));
    create_symlink(at("elsewhere/target"), at("held/result"));
    create_directory_symlink(at("elsewhere"), at("held/folder_link"));
    const HeldFolder held(at("held"));
    // The link itself is replaced. Writing through it would have changed "elsewhere/target", which
    // is checked below.
    held.write_new("result", "new");
    held.write_new("folder_link", "new too");
    EXPECT_EQ(platform::read_file(at("elsewhere/target")), "kept");
    EXPECT_FALSE(platform::is_link(at("held/result")));
    EXPECT_EQ(platform::read_file(at("held/result")), "new");
    EXPECT_EQ(platform::read_file(at("held/folder_link")), "new too");
    held.write_new("result", "again");
    EXPECT_EQ(platform::read_file(at("held/result")), "again");
}

TEST_F(HeldFolderTest, StaysWithTheFolderThatItHolds) {
    put("held/request", "r");
    const HeldFolder held(at("held"));
    std::error_code moved;
    // The error code form lets the outcome of the rename decide whether the rest can be tested at
    // all.
    std::filesystem::rename(at("held"), at("moved"), moved);
    if (moved) return;  // Windows keeps a held folder where it is.
    ASSERT_FALSE(is_windows());
    // The link is made before its target, which the next line creates. From then on a write by
    // path would land in "elsewhere".
    create_directory_symlink(at("elsewhere"), at("held"));
    files.create_folder(at("elsewhere"));
    held.write_new("result", "r");
    EXPECT_EQ(platform::read_file(at("moved/result")), "r");
    EXPECT_FALSE(platform::exists(at("elsewhere/result")));
}

// What is locked in a held folder, and whose rights are set, is of that very folder, whatever lies at its path since.
TEST_F(HeldFolderTest, LocksAndSetsTheRightsOfTheFolderThatItHolds) {
    files.create_folders(at("outer/held/driver"));
    const HeldFolder held(at("outer/held"));
    std::error_code moved;
    // The folder above the held one is moved, not the held one itself, so its whole path goes
    // stale.
    std::filesystem::rename(at("outer"), at("moved"), moved);
    if (moved) GTEST_SKIP() << "This file system keeps the ancestors of a held folder where they are.";
    files.create_folders(at("outer/held/driver"));
    make_private(at("outer/held/driver"));
    if (under_wine()) {
        GTEST_SKIP() << "Wine cannot read what it is of a file made in a held folder once an ancestor of that "
                        "folder moved (ERROR_INVALID_HANDLE).";
    }

    const FileLock lock = FileLock::create_in(held, "lock");
    EXPECT_TRUE(platform::exists(at("moved/held/lock")));
    EXPECT_FALSE(platform::exists(at("outer/held/lock")));
    // A lock that is held gives no value rather than an exception, even to the process that holds
    // it.
    EXPECT_EQ(FileLock::take_in(held, "lock"), std::nullopt);
    held.make_private();
    held.inherit_access("driver");
    EXPECT_TRUE(is_private(at("moved/held")));
    EXPECT_FALSE(is_private(at("outer/held")));
    EXPECT_TRUE(is_private(at("outer/held/driver")));
}

// What is judged and listed of a held folder is of that very folder, whatever its name leads to meanwhile.
TEST_F(HeldFolderTest, JudgesAndListsTheFolderThatItHolds) {
    put("held/file", "held");
    put("held/sub/file", "deeper");
    put("other/file", "other");
    const HeldFolder held(at("held"));
    EXPECT_EQ(held.ownership().owner, ownership_of(at("held")).owner);
    EXPECT_EQ(held.ownership_of("file").owner, Account::current());
    EXPECT_FALSE(held.ownership_of("file").others_may_change);
    EXPECT_THROW(held.ownership_of("missing"), OsError);
    std::vector<std::string> names = held.names();
    // The order in which a folder lists its entries is not fixed, so the names are sorted before
    // they are compared.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"file", "sub"}));
    EXPECT_EQ(held.folder("sub").read("file"), "deeper");
    if (makes_link(at("other"), at("held/link"))) {
        EXPECT_TRUE(held.ownership_of("link").others_may_change);
    }

#ifndef _WIN32
    // Windows keeps a held folder where it is; elsewhere another may be put in its place.
    if (geteuid() != 0) return;
    // Only root may give a folder away. The foreign owner marks the held folder, so that its
    // ownership can be told from that of the folder put in its place.
    ASSERT_EQ(lchown(at("held").c_str(), 65534, 65534), 0);
    files.replace(at("held"), at("moved"));
    files.replace(at("other"), at("held"));
    EXPECT_EQ(held.ownership().owner, Account("65534"));
    EXPECT_EQ(held.read("file"), "held");
    names = held.names();
    // Only the held folder has a "sub". Finding it once also shows that a second listing starts
    // from the beginning: one that went on where the first ended would miss it.
    EXPECT_EQ(std::ranges::count(names, "sub"), 1);
#endif
}

// A name is taken as it is spelled: on Windows, where Win32 drops a final dot or space, "x." is not "x".
TEST_F(HeldFolderTest, TakesANameEndingInADotOrASpaceAsItIsSpelled) {
    put("held/x", "kept");
    put("held/y/file", "kept");
    const HeldFolder held(at("held"));
    for (const std::string_view name : {"x.", "x ", "y.", "y "}) {
        SCOPED_TRACE(name);
        // No entry has these names, so both removals must find nothing and stay silent. If the
        // last character were dropped, they would delete "x" and "y", which are checked after the
        // loop.
        held.remove(name);
        remove_tree_in(local_files(), held, name);
        EXPECT_THROW(held.read(name), OsError);
    }
    EXPECT_EQ(held.read("x"), "kept");
    EXPECT_EQ(held.folder("y").read("file"), "kept");
}

#ifndef _WIN32
// A removal holds a bounded number of folders at once, so a tree far deeper than the handles that a process may
// open goes whole, and what lies in it at every depth with it.
TEST_F(HeldFolderTest, RemovesATreeDeeperThanTheHandlesItMayHold) {
    constexpr int depth = 1500;
    {
        // Each assignment lets go of the level above, so building the tree does not pile up
        // handles. "deep" and 1499 folders named "d" make 1500 levels, and the inner scope closes
        // the last one before the removal.
        HeldFolder level = HeldFolder(root).create_folder("deep");
        for (int made = 1; made < depth; ++made) {
            level.write_new("file", "at every depth");
            level = level.create_folder("d");
        }
    }
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit bounded = was;
    // Only the soft limit is lowered, to far fewer handles than there are levels; the hard limit
    // stays, so the old value can be set again.
    bounded.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &bounded), 0);
    // The outcome is kept and judged only after the limit is restored, so that a failed removal
    // does not leave the process with few handles.
    bool removed = succeeds([&] { remove_tree_in(local_files(), HeldFolder(root), "deep"); });
    setrlimit(RLIMIT_NOFILE, &was);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(platform::exists(at("deep")));
}
#endif

}  // namespace
}  // namespace kivrel::platform
