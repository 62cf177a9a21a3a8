// What a change remembers of a file before it replaces it, and puts back in a rollback, is read at the name itself
// through the folders that lead to it from the roots that the change may touch: a run with more rights than the
// user's would otherwise read, and write back where the user may read it, what a link there leads to.
#include <gmock/gmock.h>

#include "platform/folder_fixture.h"
#include "presets/library/confined_files.h"
#include "presets/library/file_transaction.h"

namespace kivrel {
namespace {

class RememberedBytesTest : public InFolder {
protected:
    /// Whether the link to a file could be made: on Windows that takes a privilege that a user may lack.
    static bool makes_file_link(const Path& target, const Path& link) {
        std::error_code refused;
        std::filesystem::create_symlink(target, link, refused);
        return !refused;
    }

    const Path profiles = at("UnrealVRMod");
    const Path game = profiles / "Game";
    const Path config = game / "config.txt";
};

TEST_F(RememberedBytesTest, ALinkAtTheNameOrOnTheWayIsRefusedAndNeverReadThrough) {
    put("admin/Game/config.txt", "the administrator's");
    files.create_folders(game);
    ConfinedFiles confined(files, {profiles}, LinkedRoots::put_there_since);
    if (!makes_file_link(at("admin/Game/config.txt"), config)) GTEST_SKIP() << "this user may not make links";
    EXPECT_THAT([&] { bytes_if_present(confined, config); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    files.remove_tree(game);
    ASSERT_TRUE(makes_link(at("admin/Game"), game));
    EXPECT_THAT([&] { bytes_if_present(confined, config); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    files.remove(game);
    put("UnrealVRMod/Game/config.txt", "the user's");
    EXPECT_EQ(bytes_if_present(confined, config), "the user's");
    EXPECT_EQ(bytes_if_present(confined, game / "missing.txt"), std::nullopt);
    EXPECT_EQ(bytes_if_present(confined, profiles / "Missing" / "config.txt"), std::nullopt);
}

}  // namespace
}  // namespace kivrel
