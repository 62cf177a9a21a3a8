// The held folder on Windows acts on its entries through its own handle: what its path leads to meanwhile, the way
// Win32 spells names, and a link at a name change nothing of what it opens, makes, renames and removes.
#include "platform/held_folder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/folder_fixture.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

// Only after windows.h.
#include <winioctl.h>

namespace kivrel::platform {
namespace {

using HeldFolderWindowsTest = InFolder;

std::vector<std::string> sorted_names(const HeldFolder& folder) {
    std::vector<std::string> names = folder.names();
    std::ranges::sort(names);
    return names;
}

/// Makes `link` a junction to the folder `target`, as a user may without a privilege. False where the file system
/// or the system makes none.
bool makes_junction(const Path& target, const Path& link) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    Handle opened = own(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A mount point's reparse data: the target as the system names it, then as it is shown, each ending in a NUL.
    const std::wstring names = LR"(\??\)" + target.native() + L'\0' + target.native() + L'\0';
    const auto substitute_size = static_cast<USHORT>((target.native().size() + 4) * sizeof(wchar_t));
    const std::array<USHORT, 4> header = {0, substitute_size, static_cast<USHORT>(substitute_size + sizeof(wchar_t)),
                                          static_cast<USHORT>(target.native().size() * sizeof(wchar_t))};
    std::vector<std::byte> data(8 + sizeof(header) + names.size() * sizeof(wchar_t));
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto length = static_cast<USHORT>(data.size() - 8);
    std::memcpy(data.data(), &tag, sizeof tag);
    std::memcpy(data.data() + 4, &length, sizeof length);
    std::memcpy(data.data() + 8, header.data(), sizeof(header));
    std::memcpy(data.data() + 8 + sizeof(header), names.data(), names.size() * sizeof(wchar_t));
    DWORD returned = 0;
    if (opened && DeviceIoControl(opened.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                  nullptr, 0, &returned, nullptr)) {
        return true;
    }
    const DWORD refused = GetLastError();
    opened.reset();
    RemoveDirectoryW(link.c_str());
    SetLastError(refused);
    return false;
}

// NTFS keeps the ancestors of an open folder from being renamed; other file systems, and Wine, do not: a folder
// put at the held one's path after that is not what is acted on.
TEST_F(HeldFolderWindowsTest, ActsOnTheFolderItHoldsWhateverIsPutAtItsPath) {
    put("outer/held/file", "held");
    put("outer/held/sub/inner", "held");
    const HeldFolder held(at("outer/held"));
    if (!MoveFileExW(at("outer").c_str(), at("moved").c_str(), 0)) {
        GTEST_SKIP() << "This file system keeps the ancestors of a held folder where they are (error " << GetLastError()
                     << "), so nothing else can be put at its path.";
    }
    put("outer/held/file", "other");
    put("outer/held/sub/inner", "other");
    const std::map<Path, std::string> others = {{at("outer/held/file"), "other"},
                                                {at("outer/held/sub/inner"), "other"}};

    EXPECT_EQ(held.read("file"), "held");
    EXPECT_EQ(held.folder("sub").read("inner"), "held");
    // Wine tells where a handle's folder lay when it was opened, not where it lies since its ancestor moved.
    if (!under_wine()) {
        EXPECT_EQ(read_file(held.entry("file")), "held");
    }
    EXPECT_EQ(held.identity_of("file"), platform::identity_of(at("moved/held/file")));
    held.write_new("written", "new");
    const HeldFolder made = held.create_folder("made");
    EXPECT_EQ(read_file(at("moved/held/written")), "new");
    EXPECT_EQ(sorted_names(held), (std::vector<std::string>{"file", "made", "sub", "written"}));
    EXPECT_EQ(contents().size(), others.size() + 3);
    if (under_wine()) {
        GTEST_SKIP() << "Wine renames and removes an entry by the path that it was opened by, and so reaches what "
                        "lies there now.";
    }
    held.rename("written", made, "renamed");
    held.remove("file");
    remove_tree_in(files, held, "sub");
    EXPECT_EQ(sorted_names(held), (std::vector<std::string>{"made"}));
    std::map<Path, std::string> expected = others;
    expected[at("moved/held/made/renamed")] = "new";
    EXPECT_EQ(contents(), expected);
}

TEST_F(HeldFolderWindowsTest, OpensMakesRenamesAndRemovesItsOwnEntries) {
    put("held/file", "file");
    put("held/full/inner", "inner");
    put("held/target/old", "replaced");
    const HeldFolder held(at("held"));
    const HeldFolder target = held.folder("target");
    held.write_new("new", "new");
    held.rename("new", target, "old");
    EXPECT_EQ(target.read("old"), "new");
    held.rename("full", target, "moved");
    EXPECT_EQ(target.folder("moved").read("inner"), "inner");
    EXPECT_THROW(held.create_folder("file"), OsError);
    held.create_folder("empty");

    ASSERT_TRUE(SetFileAttributesW(at("held/file").c_str(), FILE_ATTRIBUTE_READONLY));
    held.remove("file");
    held.remove("empty");
    held.remove("missing");
    EXPECT_THROW(target.remove("moved"), OsError);
    EXPECT_EQ(sorted_names(held), (std::vector<std::string>{"target"}));
    EXPECT_EQ(sorted_names(target), (std::vector<std::string>{"moved", "old"}));

    // Removed while another holds it open, as a virus scanner may: its name goes at once where the file system
    // has removal with POSIX semantics, and so does not keep the folder from being removed.
    const Handle open = own(CreateFileW(at("held/target/old").c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(open);
    target.remove("old");
    if (platform::exists(at("held/target/old")) && under_wine()) {
        GTEST_SKIP() << "Wine keeps the name of a removed file that is open until it closes: it has no removal with "
                        "POSIX semantics.";
    }
    EXPECT_FALSE(platform::exists(at("held/target/old")));
}

// Win32 drops a final dot or space from a name ("x." names "x"); the held folder takes each name as it is spelled.
TEST_F(HeldFolderWindowsTest, KeepsANameEndingInADotOrASpaceApartFromThePlainName) {
    put("held/x", "plain");
    const HeldFolder held(at("held"));
    for (const std::string_view name : {"x.", "x ", "y.", "y "}) held.write_new(name, name);
    held.create_folder("z.").write_new("inner", "in z.");
    held.rename("y.", held, "w ");
    EXPECT_EQ(sorted_names(held), (std::vector<std::string>{"w ", "x", "x ", "x.", "y ", "z."}));
    EXPECT_EQ(held.read("x"), "plain");
    EXPECT_EQ(held.read("x."), "x.");
    EXPECT_EQ(held.read("w "), "y.");
    EXPECT_EQ(read_file(held.entry("x ")), "x ");
    EXPECT_THROW(held.folder("z"), OsError);
    for (const std::string_view name : {"x.", "x ", "y ", "w "}) held.remove(name);
    remove_tree_in(files, held, "z.");
    EXPECT_EQ(sorted_names(held), (std::vector<std::string>{"x"}));
    EXPECT_EQ(held.read("x"), "plain");
}

// A junction, which any user may make in a folder that they may write, and a symbolic link, which takes a privilege.
TEST_F(HeldFolderWindowsTest, RefusesALinkAtANameAndRemovesItAsItself) {
    put("elsewhere/secret", "secret");
    files.create_folder(at("held"));
    const bool junction = makes_junction(at("elsewhere"), at("held/junction"));
    const bool symbolic = makes_link(at("elsewhere"), at("held/symbolic"));
    if (!junction && !symbolic) {
        GTEST_SKIP() << "Neither a junction nor a symbolic link could be made here (error " << GetLastError()
                     << "): Wine makes neither, so the refusal of a link is not seen.";
    }
    const HeldFolder held(at("held"));
    for (const std::string_view name : {"junction", "symbolic"}) {
        if (!(name == "junction" ? junction : symbolic)) continue;
        SCOPED_TRACE(name);
        EXPECT_THAT([&] { held.folder(name); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
        EXPECT_THAT([&] { held.read(name); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
        EXPECT_TRUE(held.ownership_of(name).others_may_change);
        remove_tree_in(files, held, name);
    }
    EXPECT_EQ(held.names(), std::vector<std::string>{});
    EXPECT_EQ(read_file(at("elsewhere/secret")), "secret");
}

}  // namespace
}  // namespace kivrel::platform
