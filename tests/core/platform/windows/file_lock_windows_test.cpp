#include "platform/file_lock.h"

#include "platform/folder_fixture.h"
#include "platform/ownership.h"
#include "platform/windows/handle.h"

namespace kivrel::platform {
namespace {

using FileLockOnWindows = InFolder;

// A holder that removes its lock file while another handle to it is open, as one that only looks at its owner
// opens it, leaves it pending deletion until that handle closes. Win32 then reports every opening, and the making
// of a new file of that name, as access denied, as it does missing rights: until it goes, it counts as held.
TEST_F(FileLockOnWindows, APendingDeletionCountsAsHeldUntilItGoes) {
    if (under_wine()) GTEST_SKIP() << "Wine keeps no deletion pending, and shows no access list that a file is given";
    const Path file = at("lock");
    FileLock held = FileLock::create(file);
    EXPECT_TRUE(is_private(file));
    Handle looking = own(CreateFileW(file.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    ASSERT_TRUE(looking);
    held.remove();
    EXPECT_FALSE(FileLock::take(file));
    EXPECT_THAT([&] { FileLock::create(file); }, throws_os_error(std::errc::file_exists));
    EXPECT_EQ(FileLock::remove_if_unheld(file), FileLock::Removal::kept) << "a pending deletion is no lack of rights";
    looking.reset();
    EXPECT_THAT([&] { FileLock::take(file); }, throws_os_error(std::errc::no_such_file_or_directory));
    EXPECT_NO_THROW(FileLock::create(file));
}

}  // namespace
}  // namespace kivrel::platform
