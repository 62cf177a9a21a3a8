#include "presets/library/tree_lock.h"

#include <gmock/gmock.h>

#include <future>
#include <optional>

#include "platform/folder_fixture.h"
#include "platform/ownership.h"
#include "presets/deployment_error.h"
#include "presets/library/library.h"
#ifndef _WIN32
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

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
        if (!under_wine()) {
            EXPECT_TRUE(platform::is_private(lock_file)) << "no other user can open it, or hold it";
        }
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
/// A user of neither the test nor the player, who has no name here.
constexpr unsigned stranger = 4242;

// A link is removed, never followed; a lock file of another user's that its user cannot open is replaced where the
// folder lets the run remove it, and refused by name where not. One of an administrator's that it cannot open may
// be held by the administrator's run, which that user cannot tell: it is waited for, whether held or not, and named.
TEST_F(TreeLockTest, ALockFileThatIsNoRunsOfOursIsReplacedOrRefusedByName) {
    const Path outside = put("outside.txt", "not ours");
    files.create_folders(tree);
    ASSERT_EQ(symlink(outside.c_str(), lock_file.c_str()), 0);
    {
        const TreeLock held(tree);
    }
    EXPECT_EQ(platform::read_file(outside), "not ours");
    EXPECT_FALSE(platform::exists(lock_file) || platform::is_link(lock_file));

    // As another user: the folder is anyone's, and the lock file one that that user cannot open.
    std::filesystem::permissions(root, std::filesystem::perms::all);
    std::filesystem::permissions(at("new"), std::filesystem::perms::all);
    const std::string named = fmt::format(
        "（操作锁文件属于用户 root，本用户无法打开；若没有操作在进行，删除它即可: {}）", path_text(lock_file));
    const auto as_nobody = [&](std::chrono::milliseconds wait) {
        return exit_code_as_another_user([&] {
            try {
                const TreeLock held(tree, wait);
                return 0;
            } catch (const ControllerDeploymentError& error) {
                return error.message() == busy(tree)                                      ? 3
                       : error.message() == busy(tree) + named                            ? 6
                       : error.message().starts_with("操作锁文件属于用户 4242，无法使用") ? 4
                                                                                          : 5;
            } catch (...) {
                return 1;
            }
        });
    };
    struct Case {
        std::string_view name;
        unsigned owner;
        std::filesystem::perms folder;
        int outcome;
    };
    for (const Case& each : {Case{"another user's, removable", stranger, std::filesystem::perms::all, 0},
                             Case{"another user's, kept by the folder's sticky bit", stranger,
                                  std::filesystem::perms::all | std::filesystem::perms::sticky_bit, 4},
                             Case{"the administrator's, removable", 0, std::filesystem::perms::all, 6}}) {
        files.write(lock_file, "");
        std::filesystem::permissions(lock_file,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ASSERT_EQ(chown(lock_file.c_str(), each.owner, each.owner), 0);
        std::filesystem::permissions(tree, each.folder);
        EXPECT_EQ(as_nobody({}), each.outcome) << each.name;
        std::filesystem::permissions(tree, std::filesystem::perms::all);
        platform::succeeds([&] { files.remove(lock_file); });
    }
    const TreeLock held(tree);
    EXPECT_EQ(as_nobody({}), 6) << "a lock that the administrator's run holds";
}

/// A process of `user` that holds the file, made with `mode` where it is missing, until it goes.
class HoldingProcess {
public:
    HoldingProcess(unsigned user, const Path& file, mode_t mode) {
        if (pipe(ready_.data()) != 0 || pipe(done_.data()) != 0) throw std::runtime_error("no pipe");
        std::fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            close(ready_[0]);
            close(done_[1]);
            if (setgid(user) != 0 || setuid(user) != 0) _exit(2);
            umask(0);
            const int held = open(file.c_str(), O_RDONLY | O_CREAT, mode);
            char signal = held >= 0 && flock(held, LOCK_EX | LOCK_NB) == 0 ? 'h' : 'f';
            if (write(ready_[1], &signal, 1) != 1 || read(done_[0], &signal, 1) < 0) _exit(3);
            _exit(0);
        }
        close(ready_[1]);
        close(done_[0]);
        char signal = 0;
        holds_ = read(ready_[0], &signal, 1) == 1 && signal == 'h';
    }
    HoldingProcess(const HoldingProcess&) = delete;
    HoldingProcess& operator=(const HoldingProcess&) = delete;
    ~HoldingProcess() {
        close(done_[1]);
        close(ready_[0]);
        waitpid(child_, nullptr, 0);
    }

    bool holds() const { return holds_; }

private:
    std::array<int, 2> ready_{};
    std::array<int, 2> done_{};
    pid_t child_ = 0;
    bool holds_ = false;
};

constexpr unsigned nobody = 65534;

// What lies in the lock's place, or a run that holds it, never makes a run hang or wait for a run that is not ours,
// and a listing never waits at all. Each case takes the default wait of 30 s, as a self-check does.
TEST_F(TreeLockTest, NoOtherUserNorAnythingInItsPlaceHoldsOrHangsARun) {
    namespace fs = std::filesystem;
    const auto lock = [&] {
        const TreeLock held(tree);
        return std::string("held");
    };
    const auto listing = [&] {
        const std::vector<ControllerPreset> presets = load_controller_presets(files, tree);
        return fmt::format("listed {}, manifest {}", presets.size(),
                           platform::exists(tree / "manifest.json") ? "written" : "not written");
    };
    const auto a_preset = [&] {
        put("new/library/a/binding_config.json",
            R"({"app_key": "a", "controller_type": "kivrels", "category": "legacy"})");
    };
    const auto open_way = [&] {
        fs::permissions(root, fs::perms::all);
        fs::permissions(at("new"), fs::perms::all);
    };
    const auto for_all = [&](fs::perms extra) {
        open_way();
        fs::permissions(tree, fs::perms::all | extra);
    };
    struct Case {
        std::string_view name;
        std::function<void()> lay;
        /// Holds the lock, or what is in its place, beside the run.
        std::function<std::optional<HoldingProcess>()> holder;
        ChildRun run;
        std::function<std::string()> work;
        testing::Matcher<std::string> reported;
    };
    const auto none = [] { return std::optional<HoldingProcess>(); };
    const auto held_by = [&](unsigned user, mode_t mode) {
        return [&, user, mode] { return std::optional<HoldingProcess>(std::in_place, user, lock_file, mode); };
    };
    const std::vector<Case> cases{
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock_file.c_str(), 0600), 0); }, none, {}, lock, "held"},
        {"a lock another user made and holds, where the player may remove it",
         [&] { for_all({}); },
         held_by(stranger, 0644),
         {.user = nobody},
         lock,
         "held"},
        {"a lock another user made and holds, which the folder's sticky bit keeps",
         [&] { for_all(fs::perms::sticky_bit); },
         held_by(stranger, 0644),
         {.user = nobody},
         lock,
         testing::AllOf(testing::StartsWith("操作锁文件"), testing::HasSubstr("4242"),
                        testing::HasSubstr(path_text(lock_file)),
                        testing::HasSubstr("本用户也无法删除，请由其所有者或管理员删除后重试"))},
        {"a stale lock of the administrator's run that another user holds open",
         [&] {
             files.write(lock_file, "");
             fs::permissions(lock_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
         },
         held_by(nobody, 0),
         {},
         lock,
         "held"},
        {"a listing beside a held lock", a_preset, held_by(0, 0600), {}, listing, "listed 1, manifest not written"},
        {"an unwritable library without its manifest",
         [&] {
             a_preset();
             open_way();
         },
         none,
         {.user = nobody},
         listing,
         testing::StartsWith("无法重建手柄映射清单: ")},
        {"an unwritable library without its manifest, beside the administrator's stale lock",
         [&] {
             a_preset();
             open_way();
             files.write(lock_file, "");
             fs::permissions(lock_file, fs::perms::owner_read | fs::perms::owner_write);
         },
         none,
         {.user = nobody},
         listing,
         testing::StartsWith("无法重建手柄映射清单: ")},
        {"a folder of the player's in its place, which the player may remove",
         [&] { put(path_text(path_from("new/library") / path_from(tree_lock_name) / "notes.txt"), "the player's"); },
         none,
         {},
         lock,
         "操作锁文件的位置上是一个目录，本操作不会删除它: " + path_text(lock_file) +
             "。请先把其中需要的内容移走，再删除这个目录，然后重试"},
        {"a read-only tree", [] {}, none, {.read_only_tree = true}, lock, "held"},
        {"a read-only library without its manifest",
         a_preset,
         none,
         {.read_only_tree = true},
         listing,
         testing::StartsWith("无法重建手柄映射清单: ")},
    };
    for (const Case& each : cases) {
        files.remove_tree(at("new"));
        files.create_folders(tree);
        each.lay();
        const std::optional<HoldingProcess> holder = each.holder();
        if (holder) {
            ASSERT_TRUE(holder->holds()) << each.name;
        }
        const std::string reported = reported_in_child(tree, each.run, each.work);
        if (reported == "no namespace") {
            std::cout << "skipped " << each.name << ": this machine gives no read-only mount namespace\n";
            continue;
        }
        EXPECT_THAT(reported, each.reported) << each.name;
    }
}

// The administrator's run was killed, and left its lock, which the player can neither open nor hold. Where the player
// may not change the folder, nor could remove the lock, it changes nothing: the run fails at once as it would without
// it, with the permission error that sends the host to the elevated copy, whether an administrator's run holds it
// or not. Where the player may remove it, the run waits for the run that may hold it, and the advice of its refusal
// works.
TEST_F(TreeLockTest, AnAdministratorsLockThatThePlayerCanNeitherOpenNorRemoveChangesNothing) {
    namespace fs = std::filesystem;
    files.create_folders(tree);
    fs::permissions(root, fs::perms::all);
    fs::permissions(at("new"), fs::perms::all);
    const auto as_player = [&](const std::function<std::string()>& work) {
        return reported_in_child(tree, {.user = nobody}, [&] {
            const auto start = std::chrono::steady_clock::now();
            std::string outcome;
            try {
                outcome = work();
            } catch (const OsError& error) {
                outcome = (error.is_permission_error() ? "permission error: " : "other error: ") + error.message();
            }
            return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? outcome : "slow: " + outcome;
        });
    };
    const auto self_check = [&] {
        const TreeLock held(tree);
        return std::string("held");
    };
    const auto stale_lock = [&] {
        files.write(lock_file, "");
        fs::permissions(lock_file, fs::perms::owner_read | fs::perms::owner_write);
    };

    struct Case {
        std::string_view name;
        fs::perms folder;
        bool held;
    };
    for (const Case& each : {Case{"a folder that the player may not change",
                                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
                                  false},
                             Case{"the same, while the administrator's run holds it",
                                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec,
                                  true},
                             Case{"a folder whose sticky bit keeps the lock to its owner",
                                  fs::perms::all | fs::perms::sticky_bit, false}}) {
        fs::permissions(tree, each.folder);
        const std::string without_the_lock = as_player(self_check);
        EXPECT_THAT(without_the_lock, testing::AnyOf(testing::StartsWith("permission error: "), "held")) << each.name;
        platform::succeeds([&] { files.remove(lock_file); });
        stale_lock();
        const std::optional<HoldingProcess> holder =
            each.held ? std::optional<HoldingProcess>(std::in_place, 0, lock_file, 0600) : std::nullopt;
        const std::string reported = as_player(self_check);
        EXPECT_THAT(reported, testing::StartsWith("permission error: ")) << each.name;
        if (without_the_lock != "held") {
            EXPECT_EQ(reported, without_the_lock) << each.name;
        }
        files.remove(lock_file);
    }

    fs::permissions(tree, fs::perms::all);
    stale_lock();
    EXPECT_EQ(as_player([&] {
                  try {
                      const TreeLock held(tree, std::chrono::milliseconds(100));
                      return std::string("held at once");
                  } catch (const ControllerDeploymentError& error) {
                      const std::string advice =
                          fmt::format("（操作锁文件属于用户 root，本用户无法打开；若没有操作在进行，删除它即可: {}）",
                                      path_text(lock_file));
                      if (error.message() != busy(tree) + advice) return "refused: " + error.message();
                  }
                  files.remove(lock_file);
                  const TreeLock held(tree);
                  return std::string("held once removed");
              }),
              "held once removed");
}
#endif

}  // namespace
}  // namespace kivrel
