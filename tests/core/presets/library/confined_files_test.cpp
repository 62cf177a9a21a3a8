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

// A link in place of the root, or of a folder below it, after the roots were given, leads no change anywhere: each
// level is opened in turn, the root's too, and a link there is refused. A new folder is checked as its files are.
TEST_F(ConfinedFilesTest, ChangesNothingThroughALinkAtTheRootOrBelowIt) {
    files.create_folders(profiles / "Game");
    files.create_folders(at("elsewhere/Game"));
    if (!makes_link(at("elsewhere"), at("home/AppData/Roaming/linked"))) GTEST_SKIP() << "this user may not make links";
    files.replace(profiles / "Game", at("moved"));
    ASSERT_TRUE(makes_link(at("elsewhere/Game"), profiles / "Game"));
    for (const Path& refused : {profiles / "Game" / "config.txt", profiles / "Game" / "made"}) {
        SCOPED_TRACE(path_text(refused));
        EXPECT_THAT([&] { confined.write(refused, "bytes"); },
                    throws_os_error(std::errc::too_many_symbolic_link_levels));
        EXPECT_THAT([&] { confined.create_folder(refused); },
                    throws_os_error(std::errc::too_many_symbolic_link_levels));
    }
    files.replace(profiles, at("home/AppData/Roaming/moved"));
    files.replace(at("home/AppData/Roaming/linked"), profiles);
    EXPECT_THAT([&] { confined.write(profiles / "config.txt", "bytes"); },
                throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { confined.create_folder(profiles / "made"); },
                throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_EQ(platform::list_folder(at("elsewhere")), std::vector{at("elsewhere/Game")});
    EXPECT_TRUE(platform::list_folder(at("elsewhere/Game")).empty());
}

}  // namespace
}  // namespace kivrel
