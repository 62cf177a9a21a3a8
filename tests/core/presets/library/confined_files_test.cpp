#include "presets/library/confined_files.h"

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "presets/acting_files.h"

namespace kivrel {
namespace {

/// A user's profile folders below a home folder, none of them made yet.
class ConfinedFilesTest : public InFolder {
protected:
    const Path profiles = at("home/AppData/Roaming/UnrealVRMod");
    ConfinedFiles confined{files, {profiles}, LinkedRoots::put_there_since};
};

TEST_F(ConfinedFilesTest, MakesAMissingRootAndTheFoldersAboveIt) {
    files.create_folder(at("home"));
    confined.create_folders(profiles / "Game");
    confined.write(profiles / "Game" / "config.txt", "bytes");
    EXPECT_EQ(platform::read_file(profiles / "Game" / "config.txt"), "bytes");
    // Each as a folder made by its path is made there, for UEVR and the user's other programs to reach.
    files.create_folder(at("home/by path"));
    const auto mode = [](const Path& entry) {
        return static_cast<unsigned>(std::filesystem::status(entry).permissions());
    };
    for (const Path& made : {at("home/AppData"), at("home/AppData/Roaming"), profiles, profiles / "Game"})
        EXPECT_EQ(mode(made), mode(at("home/by path"))) << path_text(made);
}

TEST_F(ConfinedFilesTest, MakesNoFolderBesideTheWayToARoot) {
    files.create_folder(at("home"));
    try {
        confined.create_folder(at("home/Documents"));
        ADD_FAILURE() << "made beside the way";
    } catch (const OsError& error) {
        EXPECT_EQ(error.message(), path_text(at("home/Documents")) + " 不在本操作改动的目录之内，本操作不改动它");
    }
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

// The written file itself is opened without following a link, so a link that takes its name in the instant after the
// folder that holds it was reached leads the bytes nowhere: not into the file it names, nor into a new one it names.
TEST_F(ConfinedFilesTest, WritesNoFileThroughALinkPutAtItsNameInTheLastInstant) {
    using Change = ActingFiles::Change;
    files.create_folders(profiles);
    const Path source = put("home/source", "the user's");
    const Path kept = put("elsewhere/kept", "the administrator's");
    for (const Change change : {Change::write, Change::copy}) {
        for (const Path& target : {kept, at("elsewhere/made")}) {
            SCOPED_TRACE(path_text(target));
            bool linked = false;
            // Whichever change makes the file: a write and a copy both make it new.
            ActingFiles acting([&](Change made, const Path& path) {
                if ((made != Change::write && made != Change::copy) || file_name(path) != "config.txt") return;
                files.remove(path);
                linked = makes_link(target, path);
            });
            ConfinedFiles racing{acting, {profiles}, LinkedRoots::put_there_since};
            const Path written = profiles / "config.txt";
            const auto act = [&] {
                if (change == Change::write)
                    racing.write(written, "bytes");
                else
                    racing.copy(source, written);
            };
            bool refused = false;
            try {
                act();
            } catch (const OsError& error) {
                refused = error.code() == std::errc::too_many_symbolic_link_levels;
            }
            if (!linked) GTEST_SKIP() << "this user may not make links";
            EXPECT_TRUE(refused);
            EXPECT_EQ(platform::list_folder(at("elsewhere")), std::vector{kept});
            EXPECT_EQ(platform::read_file(kept), "the administrator's");
            files.remove(written);
        }
    }
}

/// A folder that is made while another party moves a folder on the way to it aside and puts a link to `elsewhere` in
/// its place, in the instant between the walk to the folder above and the making. `elsewhere` holds the folders that
/// lie between the two, so that a folder made by its path would land there.
struct SwapAtMaking {
    Path made;
    Path swapped;
};

/// Every entry below the folder, outermost first.
std::vector<Path> entries_below(const Path& folder) {
    std::vector<Path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) found.push_back(entry.path());
    std::ranges::sort(found);
    return found;
}

// Each missing folder is made through the folder just above it, held from the top of the file system: a link put in
// the place of that folder, or of one above it, in the instant before the making leads no new folder elsewhere, and
// the file that was to go there is refused.
TEST_F(ConfinedFilesTest, MakesNoFolderThroughALinkPutOnTheWayAsItIsMade) {
    const Path roaming = at("home/AppData/Roaming");
    const std::vector<SwapAtMaking> swaps{
        {profiles / "Game", profiles},  // below the root, the folder just above
        {profiles / "Game", roaming},   // below the root, a folder above the root
        {profiles, roaming},            // the root itself
        {roaming, at("home/AppData")},  // a folder above the root
    };
    for (const auto& [made, swapped] : swaps) {
        SCOPED_TRACE(path_text(made) + " as " + path_text(swapped) + " is swapped");
        files.remove_tree(at("home"));
        files.create_folder(at("home"));
        files.remove_tree(at("elsewhere"));
        Path between = at("elsewhere");
        for (const std::string& name :
             platform::names_below(made.parent_path(), swapped).value_or(std::vector<std::string>{}))
            between /= path_from(name);
        files.create_folders(between);
        const std::vector<Path> laid = entries_below(at("elsewhere"));
        bool moved = false;
        bool linked = false;
        ActingFiles acting([&](ActingFiles::Change change, const Path& path) {
            if (moved || change != ActingFiles::Change::create_folder || !platform::same_path(path, made)) return;
            // Windows keeps a held folder where it is.
            moved = platform::succeeds([&] { files.replace(swapped, at("moved")); });
            linked = moved && makes_link(at("elsewhere"), swapped);
        });
        ConfinedFiles racing{acting, {profiles}, LinkedRoots::put_there_since};
        platform::succeeds([&] { racing.create_folders(profiles / "Game"); });
        EXPECT_TRUE(moved || platform::is_windows());
        if (moved && !linked) GTEST_SKIP() << "this user may not make links";
        if (linked) {
            EXPECT_THAT([&] { racing.write(profiles / "Game" / "config.txt", "bytes"); },
                        throws_os_error(std::errc::too_many_symbolic_link_levels));
        }
        EXPECT_EQ(entries_below(at("elsewhere")), laid);
        if (linked) files.remove(swapped);
        files.remove_tree(at("moved"));
    }
}

/// A folder on the way to a file, and what is put in its place, by another party, in the instant between the walk
/// and the change: it is moved aside, and a link put there to a folder of `elsewhere`.
struct Swap {
    Path folder;
    Path link_target;
    /// Where the file lies once the folder that the walk held is moved.
    Path made_in_the_walked_folder;
};

class ConfinedFilesSwappedTest : public ConfinedFilesTest {
protected:
    /// Writes, or copies, `written` while the swap is made; then checks that nothing went elsewhere, and clears up.
    void change_while_swapped(const Swap& swap, ActingFiles::Change change) {
        using Change = ActingFiles::Change;
        files.create_folders(profiles / "Game");
        bool moved = false;
        bool linked = false;
        ActingFiles acting([&](Change made, const Path& path) {
            if (moved || (made != Change::write && made != Change::copy) || file_name(path) != "config.txt") return;
            moved = platform::succeeds([&] { files.replace(swap.folder, at("moved")); });
            linked = moved && makes_link(swap.link_target, swap.folder);
        });
        ConfinedFiles racing{acting, {profiles}, LinkedRoots::put_there_since};
        const bool done = platform::succeeds([&] {
            if (change == Change::write)
                racing.write(written, "bytes");
            else
                racing.copy(source, written);
        });
        EXPECT_TRUE(platform::list_folder(at("elsewhere/Game")).empty());
        // Windows reaches a held folder by its path, which a file system other than NTFS lets an ancestor's move
        // change: the file is then refused.
        EXPECT_TRUE(done || platform::is_windows());
        if (done) {
            const Path made = moved ? swap.made_in_the_walked_folder : written;
            EXPECT_EQ(platform::read_file(made), change == Change::write ? "bytes" : "the user's");
            files.remove(made);
        }
        if (linked) files.remove(swap.folder);
        if (moved) files.remove_tree(at("moved"));
    }

    const Path source = put("home/source", "the user's");
    const Path written = profiles / "Game" / "config.txt";
};

// The walk holds each folder that it opens, and the file is made in the one that it ends in: a link put in the place
// of that folder, or of one above it, in the instant between the walk and the write, leads the bytes nowhere else.
TEST_F(ConfinedFilesSwappedTest, WritesNothingThroughALinkPutInPlaceOfAFolderAfterTheWalk) {
    files.create_folders(at("elsewhere/Game"));
    for (const Swap& swap : {Swap{profiles / "Game", at("elsewhere/Game"), at("moved/config.txt")},
                             Swap{profiles, at("elsewhere"), at("moved/Game/config.txt")}}) {
        for (const ActingFiles::Change change : {ActingFiles::Change::write, ActingFiles::Change::copy}) {
            SCOPED_TRACE(path_text(swap.folder) + (change == ActingFiles::Change::write ? " write" : " copy"));
            change_while_swapped(swap, change);
        }
    }
}

}  // namespace
}  // namespace kivrel
