// A new kept folder is private from its birth, whatever the umask: in no instant may a member of the player's group
// put an entry in it, which would have a recovery of that run refuse the folder as another user's. The driver staged
// in it is not: once installed, it must be as reachable as a copy made by hand. Linux only: it reads the mode that
// the umask leaves.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_fixture.h"
#include "presets/driver/conversion/conversion.h"
#include "presets/driver/driver_swap.h"
#include "presets/library/operation_folder.h"
#include "presets/tree_rights.h"

namespace kivrel {
namespace {

/// Real files, noting the mode of each folder just as it is made: what another may do in it from that instant on.
class BirthWatch : public platform::FileSystem {
public:
    bool create_folder(const Path& path) override {
        const bool made = FileSystem::create_folder(path);
        note(path);
        return made;
    }
    void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                          platform::NewFolder access) override {
        FileSystem::create_folder_in(folder, name, access);
        note(folder.path() / path_from(name));
    }

    std::vector<mode_t> modes;

private:
    void note(const Path& path) {
        struct stat status{};
        if (lstat(path.c_str(), &status) == 0) modes.push_back(status.st_mode & 0777);
    }
};

using KeptFolderBirth = InFolder;

TEST_F(KeptFolderBirth, NoOneButItsOwnerMayChangeItFromItsBirth) {
    files.create_folders(at("drivers"));
    for (const TreeRights& rights : tree_rights) {
        const MadeWithUmask made(rights.umask);
        BirthWatch watch;
        OperationFolder kept(watch, at("drivers"), ".kivrels-selfcheck-", "driver_selfcheck");
        ASSERT_EQ(watch.modes.size(), 1U) << rights.name;
        EXPECT_EQ(watch.modes.front() & 077, 0U)
            << rights.name << ": made with mode " << std::oct << watch.modes.front();
        kept.remove(watch, std::nullopt);
    }
}

/// Another user's watcher that puts a folder of theirs in the place of each new folder as it is made.
class TakenEachTime : public platform::FileSystem {
public:
    void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                          platform::NewFolder access) override {
        FileSystem::create_folder_in(folder, name, access);
        // Stops at last, so that a run that would try for ever ends here all the same.
        if (++taken > 1000) return;
        const Path made = folder.path() / path_from(name);
        ASSERT_EQ(::rename(made.c_str(), (made.native() + ".moved").c_str()), 0);
        ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
        ASSERT_EQ(chown(made.c_str(), 65534, 65534), 0);
    }

    int taken = 0;
};

TEST_F(KeptFolderBirth, ARunThatAnotherUserKeepsFromMakingItsFolderEndsWithAnError) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to be made here";
    files.create_folders(at("drivers"));
    TakenEachTime watcher;
    EXPECT_THAT([&] { OperationFolder(watcher, at("drivers"), ".kivrels-selfcheck-", "driver_selfcheck"); },
                testing::ThrowsMessage<OsError>(testing::HasSubstr("一再被其他用户的目录替换")));
    EXPECT_LE(watcher.taken, 64);
}

TEST_F(KeptFolderBirth, TheStagedDriverIsMadeAsACopyByPathIsMade) {
    put("packaged/bin/run", "driver");
    put("packaged/driver.vrdrivermanifest", "{}");
    chmod(at("packaged/bin/run").c_str(), 0750);
    files.create_folders(at("drivers"));
    for (const TreeRights& rights : tree_rights) {
        const MadeWithUmask made(rights.umask);
        DriverSwap swap(files, conversion_swap_texts(), at("drivers"));
        swap.stage_copy(at("packaged"));
        const auto mode = [](const Path& path) {
            struct stat status{};
            EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
            return status.st_mode & 0777;
        };
        const mode_t folders = 0777 & ~rights.umask;
        EXPECT_EQ(mode(swap.staging()), folders) << rights.name;
        EXPECT_EQ(mode(swap.staging() / "bin"), folders) << rights.name;
        EXPECT_EQ(mode(swap.staging() / "bin/run"), 0750U) << rights.name;
        EXPECT_EQ(mode(swap.staging() / "driver.vrdrivermanifest"), 0666 & ~0022U) << rights.name;
    }
}

}  // namespace
}  // namespace kivrel

#endif
