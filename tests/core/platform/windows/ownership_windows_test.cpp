// Access lists as the system keeps them: what a private folder grants, what is made in it inherits, and what a
// folder moved out of it takes from its new place.
#include "platform/ownership.h"

#include "platform/windows/win32.h"

// Only after windows.h.
#include <aclapi.h>
#include <sddl.h>

#include "platform/folder_fixture.h"
#include "platform/held_folder.h"

namespace kivrel::platform {
namespace {

using OwnershipWindowsTest = InFolder;

/// The entry's own access list, as text.
std::string access_text(const Path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &descriptor),
              ERROR_SUCCESS)
        << path;
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::string found = text ? narrow(text) : std::string();
    LocalFree(text);
    LocalFree(descriptor);
    return found;
}

/// Wine derives an entry's access list from its mode, as three grants: the owner's, the system's and everyone's. It
/// keeps no list of its own, none inherited and none protected, so only what a mode can say is seen there.
bool lists_come_from_modes() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

/// Lets everyone change the folder and what is made in it, as a drivers folder that anyone may write does.
void open_to_everyone(const Path& folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    list, nullptr),
              ERROR_SUCCESS);
    LocalFree(descriptor);
}

TEST_F(OwnershipWindowsTest, APrivateFolderGrantsOnlyItsOwnerTheSystemAndAdministrators) {
    const Path kept = at("kept");
    files.create_folders(kept);
    open_to_everyone(kept);
    EXPECT_TRUE(ownership_of(kept).others_may_change) << access_text(kept);

    make_private(kept);
    const Path later = put("kept/later", "bytes");
    EXPECT_TRUE(is_trusted(ownership_of(kept))) << access_text(kept);
    EXPECT_TRUE(is_trusted(ownership_of(later))) << access_text(later);
    if (lists_come_from_modes()) GTEST_SKIP() << "Wine keeps no protected or inherited access lists.";
    // Protected, so that nothing of the folders around it applies, and passed on to what is made in it later.
    const std::string access = access_text(kept);
    EXPECT_TRUE(access.starts_with("D:P")) << access;
    EXPECT_EQ(access.find("WD"), std::string::npos) << access;
    EXPECT_EQ(access_text(later).find("WD"), std::string::npos) << access_text(later);
}

// A folder that a run keeps to itself is private from its first instant: made with what a folder open to everyone
// passes on and made private only after, it would let another user open it meanwhile and keep that opening's rights.
TEST_F(OwnershipWindowsTest, AFolderKeptToThisUserIsPrivateFromItsBirth) {
    const Path open = at("drivers");
    files.create_folders(open);
    open_to_everyone(open);
    if (lists_come_from_modes()) GTEST_SKIP() << "Wine passes no access list on to what is made in a folder.";
    const HeldFolder drivers(open);
    const HeldFolder kept = drivers.create_folder("kept", NewFolder::private_to_user);
    const HeldFolder staged = drivers.create_folder("staged", NewFolder::as_by_path);
    EXPECT_TRUE(is_trusted(ownership_of(at("drivers/kept")))) << access_text(at("drivers/kept"));
    EXPECT_TRUE(ownership_of(at("drivers/staged")).others_may_change) << access_text(at("drivers/staged"));
    const Path later = put("drivers/kept/later", "bytes");
    EXPECT_TRUE(is_trusted(ownership_of(later))) << access_text(later);
}

// A driver staged in a private folder, then moved among the drivers: SteamVR, run by a user who may not read the
// private folder, must be able to load it.
TEST_F(OwnershipWindowsTest, AFolderMovedOutOfAPrivateOneTakesTheAccessOfItsNewPlace) {
    const Path drivers = at("drivers");
    files.create_folders(drivers);
    open_to_everyone(drivers);
    files.create_folders(at("kept"));
    make_private(at("kept"));
    put("kept/staging/resources/file", "bytes");
    files.replace(at("kept/staging"), drivers / "kivrels");
    inherit_access(drivers / "kivrels");
    const Path moved_file = drivers / "kivrels" / "resources" / "file";
    EXPECT_EQ(read_file(moved_file), "bytes");
    EXPECT_THAT([&] { inherit_access(at("missing")); }, throws_os_error(std::errc::no_such_file_or_directory));
    if (lists_come_from_modes()) GTEST_SKIP() << "Wine keeps no inherited access lists.";
    for (const Path& moved : {drivers / "kivrels", moved_file}) {
        const std::string access = access_text(moved);
        EXPECT_FALSE(access.starts_with("D:P")) << moved << ": " << access;
        EXPECT_NE(access.find("WD"), std::string::npos) << moved << ": " << access;
    }
}

}  // namespace
}  // namespace kivrel::platform
