#include "platform/elevation.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"

namespace kivrel::platform {
namespace {

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(windows_command_line({"a", "b c", "", R"(x\y)", R"(q"r)", R"(s t\)", R"(u\"v)"}),
              R"(a "b c" "" x\y q\"r "s t\\" u\\\"v)");
}

TEST(Elevation, OnlyWindowsCanAsk) {
    EXPECT_EQ(can_elevate(), is_windows());
    if (!is_windows()) {
        EXPECT_FALSE(start_elevated({.program = "/bin/true", .arguments = {}, .working_folder = "/"}));
    }
}

TEST(Elevation, AnAdministratorsFolderTakesFiles) {
    const Path folder = create_administrators_folder("kivrel-测试-");
    EXPECT_TRUE(file_name(folder).starts_with("kivrel-测试-"));
    local_files().write(folder / "file", "bytes");
    EXPECT_EQ(read_file(folder / "file"), "bytes");
    local_files().remove_tree(folder);
}

}  // namespace
}  // namespace kivrel::platform
