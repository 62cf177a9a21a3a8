/*
 * Calls remove_tree_inside on paths in a scratch tree, first on ones that it has to refuse with
 * ControllerDeploymentError, then on a missing and a present child of drivers, and compares the
 * tree's contents before and after the refusals.
 */
#include "presets/driver/driver_swap.h"

#include <filesystem>

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "presets/deployment_error.h"

namespace kivrel {
namespace {

using GuardedRemoval = InFolder;

TEST_F(GuardedRemoval, TouchesNothingOutsideItsParent) {
    put("drivers/kivrels/file", "kept");
    put("drivers2/file", "kept");
    put("outside/file", "kept");
    // "drivers2" would pass a plain text prefix check against "drivers", and "drivers/../outside"
    // shows that it leaves the parent only once resolved.
    std::vector<std::string_view> refusals{"drivers", "drivers/.", "drivers2", "outside", "drivers/../outside", ""};
    if (!platform::is_windows()) {  // Where a link needs no privilege.
        std::filesystem::create_directory_symlink(at("outside"), at("drivers/link"));
        refusals.push_back("drivers/link");
    }
    const auto before = contents();
    for (const std::string_view refused : refusals) {
        const Path resolved = platform::resolve(at(refused));
        EXPECT_THAT([&] { remove_tree_inside(files, at(refused), at("drivers"), "拒绝: "); },
                    testing::ThrowsMessage<ControllerDeploymentError>("拒绝: " + path_text(resolved)))
            << refused;
    }
    EXPECT_EQ(contents(), before);
    // A missing folder below the parent is no error.
    remove_tree_inside(files, at("drivers/missing"), at("drivers"), "拒绝: ");
    remove_tree_inside(files, at("drivers/kivrels"), at("drivers"), "拒绝: ");
    EXPECT_FALSE(platform::exists(at("drivers/kivrels")));
}

}  // namespace
}  // namespace kivrel
