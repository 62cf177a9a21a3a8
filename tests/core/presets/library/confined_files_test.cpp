#include "presets/library/confined_files.h"

#include "platform/folder_fixture.h"

namespace kivrel {
namespace {

/// A user's profile folders below a home folder, none of them made yet.
class ConfinedFilesTest : public InFolder {
protected:
    const Path profiles = at("home/AppData/Roaming/UnrealVRMod");
    ConfinedFiles confined{files, {profiles}};
};

TEST_F(ConfinedFilesTest, MakesAMissingRootAndTheFoldersAboveIt) {
    files.create_folder(at("home"));
    confined.create_folders(profiles / "Game");
    confined.write(profiles / "Game" / "config.txt", "bytes");
    EXPECT_EQ(platform::read_file(profiles / "Game" / "config.txt"), "bytes");
}

TEST_F(ConfinedFilesTest, MakesNoFolderBesideTheWayToARoot) {
    files.create_folder(at("home"));
    EXPECT_THAT([&] { confined.create_folder(at("home/Documents")); },
                throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_FALSE(platform::exists(at("home/Documents")));
}

TEST_F(ConfinedFilesTest, MakesNoFolderThroughALinkOnTheWayToARoot) {
    files.create_folders(at("elsewhere"));
    files.create_folder(at("home"));
    if (!makes_link(at("elsewhere"), at("home/AppData"))) GTEST_SKIP() << "this user may not make links";
    EXPECT_THAT([&] { confined.create_folders(profiles); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_TRUE(platform::list_folder(at("elsewhere")).empty());
}

}  // namespace
}  // namespace kivrel
