// A rollback of the copy with administrator rights puts a player's file back as the player had it: the player's own,
// with the permissions it had, not an administrator's file that anyone may read.
#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_fixture.h"
#include "presets/library/confined_files.h"
#include "presets/library/file_transaction.h"

namespace kivrel {
namespace {

/// The user "nobody", who stands for the player.
constexpr uid_t player = 65534;

struct PlayersFile {
    std::string_view name;
    mode_t mode;
};

class PutBackRights : public InFolder, public testing::WithParamInterface<PlayersFile> {};

TEST_P(PutBackRights, TheElevatedRollbackPutsAPlayersFileBackWithItsOwnerAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "only an administrator gives a file to another user";
    const Path config = put("UnrealVRMod/Game/config.txt", "the player's");
    ASSERT_EQ(chown(config.c_str(), player, player), 0);
    ASSERT_EQ(chmod(config.c_str(), GetParam().mode), 0);
    const Path source = put("staging/config.txt", "the preset's");
    ConfinedFiles confined(files, {at("UnrealVRMod")}, LinkedRoots::put_there_since);
    FileTransaction transaction(confined);
    EXPECT_THROW(transaction.commit_after([&] {
        transaction.copy(source, config);
        throw OsError(std::errc::no_space_on_device, config);
    }),
                 OsError);
    struct stat after{};
    ASSERT_EQ(lstat(config.c_str(), &after), 0);
    EXPECT_EQ(platform::read_file(config), "the player's");
    EXPECT_EQ(after.st_uid, player);
    EXPECT_EQ(after.st_gid, player);
    EXPECT_EQ(after.st_mode & 07777U, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Files, PutBackRights,
                         testing::Values(PlayersFile{"Private", 0600}, PlayersFile{"GroupWritable", 0664}),
                         [](const testing::TestParamInfo<PlayersFile>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace kivrel

#endif
