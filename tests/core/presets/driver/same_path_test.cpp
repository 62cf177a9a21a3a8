/*
 * Compares spellings of folders that exist and of paths that do not, below a temporary folder
 * whose name is not plain ASCII.
 */
#include "presets/driver/same_path.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"

namespace kivrel {
namespace {

TEST(SameLocation, GoesByTheObjectAndElseByTheSystemsSpelling) {
    const platform::TemporaryFolder folder("kivrel 同一 ");
    const Path& root = folder.path();
    platform::local_files().create_folders(root / "drivers" / "kivrels");
    EXPECT_TRUE(same_location(root / "drivers" / "kivrels", root / "drivers" / "." / "kivrels"));
    EXPECT_FALSE(same_location(root / "drivers" / "kivrels", root / "drivers"));
    const Path missing = root / "missing" / "Kivrels";
    // On Windows this also ends in Kivrels, so an equal last part alone must not pass.
    const Path respelled = path_from(platform::is_windows() ? "X:/NONE/" + path_text(missing.filename()) : "/none");
    EXPECT_TRUE(same_location(missing, root / "missing" / "x" / ".." / "Kivrels"));
    EXPECT_FALSE(same_location(missing, respelled));
    if (!platform::is_windows()) return;
    std::string other_case = path_text(missing);
    // The cast matters: toupper is undefined for negative values, which the bytes of the folder's
    // non-ASCII name can be as plain char.
    for (char& c : other_case) c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(same_location(missing, path_from(other_case)));
    // Two parent_path() calls drop KIVRELS and MISSING, leaving the root in capitals.
    EXPECT_TRUE(same_location(root / "drivers" / "kivrels",
                              path_from(other_case).parent_path().parent_path() / "DRIVERS" / "KIVRELS"));
}

}  // namespace
}  // namespace kivrel
