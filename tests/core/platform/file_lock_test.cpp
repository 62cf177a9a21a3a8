#include "platform/file_lock.h"

#include "platform/folder_fixture.h"
#include "platform/process.h"

namespace kivrel::platform {
namespace {

using FileLockTest = InFolder;

/// Whether another process can take the lock; it ends holding it, if it could.
bool taken_by_a_child(const Path& file) {
    return run_process({path_from(TEST_CHILD), {"lock", path_text(file)}, std::chrono::seconds{60}}).exit_code == 0;
}

TEST_F(FileLockTest, IsHeldAgainstEveryOtherTakerUntilItsHolderLetsGoOrEnds) {
    const Path file = at("folder/lock");
    files.create_folders(file.parent_path());
    FileLock held = FileLock::create(file);
    EXPECT_THAT([&] { FileLock::create(file); }, throws_os_error(std::errc::file_exists));
    EXPECT_FALSE(FileLock::take(file));
    EXPECT_FALSE(taken_by_a_child(file));
    held.release();
    EXPECT_TRUE(taken_by_a_child(file));
    // The child ended without letting go.
    EXPECT_TRUE(FileLock::take(file));
    EXPECT_THAT([&] { FileLock::take(at("folder/none")); }, throws_os_error(std::errc::no_such_file_or_directory));
}

// A holder that is done removes the file before it lets go, so that one who waited for it is not left holding a
// file that is gone while a third makes a new one: that taker is told that it is gone.
TEST_F(FileLockTest, GoesWithItsHolderWhoRemovesItAndIsMadeAnewByTheNext) {
    const Path file = at("lock");
    FileLock held = FileLock::create(file);
    held.remove();
    EXPECT_FALSE(platform::exists(file));
    EXPECT_THAT([&] { FileLock::take(file); }, throws_os_error(std::errc::no_such_file_or_directory));
    FileLock next = FileLock::create(file);
    EXPECT_FALSE(taken_by_a_child(file));
    next.remove();
    next.remove();
    EXPECT_FALSE(platform::exists(file));
}

}  // namespace
}  // namespace kivrel::platform
