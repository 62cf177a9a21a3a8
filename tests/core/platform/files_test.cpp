/*
 * Runs the file functions on real entries below a fresh temporary folder and reads the results
 * back, either through the same functions or straight from std::filesystem. The tests lay out
 * files with the fixture's `put`, name them with `at`, and expect failures as an OsError with a
 * given code. Where platforms differ, the expected value is computed from is_windows(), so one
 * assertion states both outcomes. Tests that need links skip or return early where these cannot be
 * made.
 */
#include "platform/files.h"

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "support/text.h"

namespace kivrel::platform {
namespace {

using namespace std::literals;
using Files = InFolder;

TEST_F(Files, HoldTheirBytesExactly) {
    // The `s` suffix keeps the NUL inside the literal, which gives 6 + 100'000 bytes. A text-mode
    // read or write on Windows would change the line ends or stop at \x1a.
    const std::string bytes = "a\r\n\n\0\x1a"s + std::string(100'000, 'x');
    const Path file = put("无人/深空.json", bytes);
    EXPECT_EQ(read_file(file), bytes);
    // The count comes before the offset: 2 bytes from offset 1, just after the "a".
    EXPECT_EQ(read_file(file, 2, 1), "\r\n");
    EXPECT_EQ(file_status(file).size, bytes.size());
    EXPECT_THAT(list_folder(at("无人")), testing::ElementsAre(file));
    EXPECT_TRUE(is_file(file) && !is_folder(file) && is_folder(at("无人")));
    // The shorter text must replace the whole file: a write that did not truncate would leave the
    // tail of the 100'006 bytes.
    files.write(file, "short");
    EXPECT_EQ(read_file(file), "short");
}

TEST_F(Files, FailuresCarryTheirKindAndPath) {
    const auto not_found = throws_os_error(std::errc::no_such_file_or_directory);
    EXPECT_THAT([&] { read_file(at("no/such")); }, not_found);
    EXPECT_THAT([&] { list_folder(at("no")); }, not_found);
    EXPECT_THAT([&] { files.create_folders(put("file", "")); }, throws_os_error(std::errc::file_exists));
    EXPECT_THAT([&] { files.copy(at("缺"), at("copy")); },
                testing::ThrowsMessage<OsError>(testing::AllOf(testing::HasSubstr("缺"), testing::Truly(is_utf8))));
    // Removing what is not there is no failure, even when its folder is missing too: a throw here
    // would fail the test.
    files.remove(at("no/such"));
}

TEST_F(Files, ANulNeverCutsAPathShort) {
    const Path real = put("real", "kept");
    // The `sv` suffix carries the NUL into the path. A system call that takes a C string would
    // stop there and reach "real", which exists.
    const Path longer = at("real\0.txt"sv);
    const auto invalid = throws_os_error(std::errc::invalid_argument);
    EXPECT_FALSE(platform::exists(longer));
    EXPECT_THAT([&] { read_file(longer); }, invalid);
    EXPECT_THAT([&] { resolve(longer); }, invalid);
    EXPECT_THAT([&] { files.write(longer, ""); }, invalid);
    EXPECT_THAT([&] { files.remove(longer); }, invalid);
    // Had the write or the removal been cut at the NUL, this file would now be empty or gone.
    EXPECT_EQ(read_file(real), "kept");
}

TEST_F(Files, ACopyKeepsTimeAndPermissions) {
    const Path source = put("source", "bytes");
    // Two days back, so that a copy stamped with the present time cannot match by chance.
    last_write_time(source, last_write_time(source) - 48h);
    make_readonly(source);
    // The target already holds 16 bytes, so the copy must both replace it and drop what lies
    // beyond the 5 new ones.
    files.copy(source, put("copy", "older and longer"));
    EXPECT_EQ(read_file(at("copy")), "bytes");
    EXPECT_EQ(file_status(at("copy")).modified, file_status(source).modified);
    EXPECT_EQ(status(at("copy")).permissions(), status(source).permissions());
    // Checks that `modified` counts from the epoch of the system clock, not from that of the file
    // clock. Rounding to days absorbs the time that the test itself takes.
    const auto age = std::chrono::system_clock::now().time_since_epoch() - file_status(source).modified;
    EXPECT_EQ(std::chrono::round<std::chrono::days>(age).count(), 2);
}

TEST_F(Files, ContainmentGoesByWholeComponents) {
    put("库/a", "");
    const Path library = resolve(at("库"));
    EXPECT_EQ(resolve(at("库/missing/../new/file")), library / "new" / "file");
    EXPECT_TRUE(is_inside(resolve(at("库/new")), library));
    EXPECT_TRUE(is_inside(library, library.root_path()));
    // A folder is not inside itself, "库2" shares only the beginning of its name, and "库/../a" has
    // left the folder once resolved.
    for (const auto outside : {"库", "库2/a", "库/../a"}) EXPECT_FALSE(is_inside(resolve(at(outside)), library));
    EXPECT_EQ(same_path(at("Ä/b"), at("ä/B")), is_windows());
}

TEST_F(Files, LinksAreResolvedButNeverRemovedThrough) {
    if (is_windows()) GTEST_SKIP() << "Making links needs a privilege.";
    const Path kept = put("outside/kept", "");
    files.create_folders(at("tree"));
    // A relative target counts from the folder of the link, so this leads to "outside" beside
    // "tree".
    create_symlink(Path("../outside"), at("tree/link"));
    create_symlink(at("outside/missing"), at("tree/dangling"));
    create_symlink(Path("loop"), at("tree/loop"));
    EXPECT_EQ(resolve(at("tree/missing/../link/kept")), kept);
    EXPECT_EQ(resolve(at("tree/dangling")), at("outside/missing"));
    EXPECT_THAT([&] { resolve(at("tree/loop")); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    // The links go as entries of the tree; following "link" would have removed "outside/kept" as
    // well.
    files.remove_tree(at("tree"));
    EXPECT_THAT(list_folder(root), testing::ElementsAre(at("outside")));
    EXPECT_TRUE(is_file(kept));
}

// What a journal names is read by its text: a name that climbs is no name below the root, and on
// Windows letter case and the kind of slash do not count.
TEST_F(Files, NamesBelowARootAreReachedWithoutALink) {
    using Names = std::optional<std::vector<std::string>>;
    EXPECT_EQ(names_below(at("tree/a/b"), at("tree")), (Names{{"a", "b"}}));
    // The root itself has no names below it, a way with ".." is refused even though it leads back
    // inside, and the last two only resemble the root's name.
    for (const auto other : {"tree", "tree/../tree/a", "tree2/a", "tre"})
        EXPECT_EQ(names_below(at(other), at("tree")), std::nullopt) << other;
    EXPECT_EQ(names_below(path_from(path_text(at("TREE")) + "/a"), at("tree")),
              is_windows() ? Names{{"a"}} : std::nullopt);
    put("tree/a/file", "");
    EXPECT_TRUE(reached_without_links(at("tree/a/file"), at("tree")));
    EXPECT_TRUE(reached_without_links(at("tree/missing/file"), at("tree")));
    EXPECT_FALSE(reached_without_links(at("tree/../outside"), at("tree")));
    // With an error code, a refused link leads to the skip below instead of an exception. Each
    // call sets the code anew, so the check speaks for the second link.
    std::error_code refused;
    std::filesystem::create_directory_symlink(at("outside"), at("tree/link"), refused);
    std::filesystem::create_directory_symlink(at("tree"), at("linked tree"), refused);
    if (refused) GTEST_SKIP() << "Making links needs a privilege.";
    put("outside/file", "");
    EXPECT_FALSE(reached_without_links(at("tree/link/file"), at("tree")));
    EXPECT_FALSE(reached_without_links(at("tree/link"), at("tree")));
    // Only the levels below the root count: the root may itself be a link.
    EXPECT_TRUE(reached_without_links(at("linked tree/a/file"), at("linked tree")));
}

TEST_F(Files, IdentityGoesByTheObjectNotTheSpelling) {
    const Path file = put("a/file", "");
    // The same name and the same empty content as the first file, so only the identity of the
    // object tells them apart.
    const Path twin = put("b/file", "");
    EXPECT_TRUE(same_file(root / "a", root / "b" / ".." / "a"));
    EXPECT_TRUE(same_file(file, is_windows() ? at("A/FILE") : file));
    EXPECT_FALSE(same_file(file, twin));
    EXPECT_THAT([&] { same_file(file, at("missing")); }, throws_os_error(std::errc::no_such_file_or_directory));
    if (is_windows()) return;
    std::filesystem::create_directory_symlink(root / "a", root / "link");
    EXPECT_TRUE(same_file(root / "link", root / "a"));
}

TEST_F(Files, ATemporaryFolderGoesWithAllThatIsInIt) {
    // Windows refuses to delete a read-only file, so the cleanup has to cope with one.
    make_readonly(put("deep/er/file", ""));
    folder.cleanup();
    // A second cleanup must do no harm, as the folder is already gone.
    folder.cleanup();
    EXPECT_FALSE(platform::exists(root));
    // The temporary object is destroyed at the end of this statement, so its folder must be gone
    // by the next line; the path is copied out before that.
    const Path dropped = TemporaryFolder("kivrel_").path();
    EXPECT_FALSE(platform::exists(dropped));
}

}  // namespace
}  // namespace kivrel::platform
