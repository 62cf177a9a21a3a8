// A file made in a held folder of what another carries: new, never over an entry that has the name, and with the
// time stamps and permissions of what it copies.
#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "platform/held_folder.h"

namespace kivrel {
namespace {

using std::filesystem::perms;

class FileContentTest : public InFolder {};

TEST_F(FileContentTest, ACopyInAHeldFolderIsMadeNewWithTheSourcesTimesAndPermissions) {
    const Path source = put("source", "bytes");
    const auto written = std::filesystem::last_write_time(source) - std::chrono::hours(48);
    std::filesystem::last_write_time(source, written);
    if (!platform::is_windows()) std::filesystem::permissions(source, perms::owner_read | perms::group_read);
    put("into/taken", "kept");
    const platform::HeldFolder into(at("into"));
    files.copy_in(into, "copied", platform::content_of(source));
    EXPECT_EQ(platform::read_file(at("into/copied")), "bytes");
    EXPECT_EQ(std::filesystem::last_write_time(at("into/copied")), written);
    if (!platform::is_windows()) {
        EXPECT_EQ(std::filesystem::status(at("into/copied")).permissions(), perms::owner_read | perms::group_read);
    }
    EXPECT_EQ(platform::content_in(into, "copied").bytes, "bytes");
    EXPECT_THAT([&] { files.copy_in(into, "taken", {.bytes = "new"}); }, throws_os_error(std::errc::file_exists));
    EXPECT_EQ(platform::read_file(at("into/taken")), "kept");
    if (!makes_link(at("elsewhere"), at("into/linked"))) GTEST_SKIP() << "this user may not make links";
    EXPECT_THAT([&] { files.copy_in(into, "linked", {.bytes = "new"}); },
                throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { platform::content_in(into, "linked"); },
                throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_FALSE(platform::exists(at("elsewhere")));
}

// The read-only mark goes through the entry's own handle; on other systems there is none to clear.
TEST_F(FileContentTest, TheReadOnlyMarkIsClearedInAHeldFolder) {
    make_readonly(put("into/kept", "bytes"));
    const platform::HeldFolder into(at("into"));
    files.clear_readonly_in(into, "kept");
    files.clear_readonly_in(into, "missing");
    if (platform::is_windows()) {
        EXPECT_NE(std::filesystem::status(at("into/kept")).permissions() & perms::owner_write, perms::none);
    }
}

}  // namespace
}  // namespace kivrel
