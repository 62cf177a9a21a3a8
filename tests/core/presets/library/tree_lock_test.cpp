#include "presets/library/tree_lock.h"

#include <gmock/gmock.h>

#include <future>
#include <optional>

#include "platform/folder_fixture.h"
#include "presets/deployment_error.h"
#ifndef _WIN32
#include "presets/kill_sweep.h"
#endif

namespace kivrel {
namespace {

class TreeLockTest : public InFolder {
protected:
    static std::string busy(const Path& locked) {
        return "另一个操作正在进行中，请等它结束后重试: " + path_text(locked);
    }

    const Path tree = at("new/library");
    const Path lock_file = tree / path_from(tree_lock_name);
};

// Locks of separate openings conflict within one process too, so a thread stands for another run.
TEST_F(TreeLockTest, ASecondRunWaitsForTheFirstOrRefusesAndNothingOfTheLockStays) {
    {
        const TreeLock alone(tree);
        EXPECT_TRUE(platform::is_file(lock_file));
    }
    EXPECT_FALSE(platform::exists(at("new"))) << "the folders made for the lock go with it";

    std::optional<TreeLock> first(std::in_place, tree);
    EXPECT_THAT([&] { std::async(std::launch::async, [&] { TreeLock(tree, {}); }).get(); },
                testing::ThrowsMessage<ControllerDeploymentError>(busy(tree)));
    std::future<void> second = std::async(std::launch::async, [&] { const TreeLock waited(tree); });
    first.reset();
    second.get();
    // The folders stay where the second run came into them before the first left: neither made them alone.
    EXPECT_FALSE(platform::exists(lock_file));

    put("new/library/manifest.json", "{}");
    {
        const TreeLock kept(tree);
    }
    EXPECT_FALSE(platform::exists(lock_file));
    EXPECT_TRUE(platform::is_file(at("new/library/manifest.json")));
}

#ifndef _WIN32
// A link is removed, never followed; a lock file that its user cannot open is replaced where the folder lets the
// run remove it, and refused by name where not; one that a run of another user holds is waited for.
TEST_F(TreeLockTest, ALockFileThatIsNoRunsOfOursIsReplacedOrRefusedByName) {
    const Path outside = put("outside.txt", "not ours");
    files.create_folders(tree);
    ASSERT_EQ(symlink(outside.c_str(), lock_file.c_str()), 0);
    {
        const TreeLock held(tree);
    }
    EXPECT_EQ(platform::read_file(outside), "not ours");
    EXPECT_FALSE(platform::exists(lock_file) || platform::is_link(lock_file));

    // As another user: the folder is anyone's, and the lock file is this user's own, which that one cannot open.
    std::filesystem::permissions(root, std::filesystem::perms::all);
    std::filesystem::permissions(at("new"), std::filesystem::perms::all);
    const auto as_nobody = [&](std::chrono::milliseconds wait) {
        return exit_code_as_another_user([&] {
            try {
                const TreeLock held(tree, wait);
                return 0;
            } catch (const ControllerDeploymentError& error) {
                return error.message() == busy(tree) ? 3 : error.message().starts_with("操作锁文件无法使用") ? 4 : 5;
            } catch (...) {
                return 1;
            }
        });
    };
    struct Case {
        std::string_view name;
        std::filesystem::perms folder;
        int outcome;
    };
    for (const Case& each : {Case{"removable", std::filesystem::perms::all, 0},
                             Case{"kept by the folder's sticky bit",
                                  std::filesystem::perms::all | std::filesystem::perms::sticky_bit, 4}}) {
        files.write(lock_file, "");
        std::filesystem::permissions(lock_file,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::filesystem::permissions(tree, each.folder);
        EXPECT_EQ(as_nobody({}), each.outcome) << each.name;
        std::filesystem::permissions(tree, std::filesystem::perms::all);
        platform::succeeds([&] { files.remove(lock_file); });
    }
    const TreeLock held(tree);
    EXPECT_EQ(as_nobody({}), 3) << "a lock that another user holds";
}
#endif

}  // namespace
}  // namespace kivrel
