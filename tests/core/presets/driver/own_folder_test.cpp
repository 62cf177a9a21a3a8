#include "presets/driver/own_folder.h"

#include "platform/folder_fixture.h"

namespace kivrel {
namespace {

using OwnFolder = InFolder;

// The folder is judged by what was opened: one that a link put on the way to it after it was resolved leads
// elsewhere is not the one that was named, whoever owns it.
TEST_F(OwnFolder, IsHeldOnlyWhereItStillLiesWhereItWasResolved) {
    put("home/profiles/UnrealVRMod/kept", "");
    put("elsewhere/UnrealVRMod/other", "");
    const Path resolved = platform::resolve(at("home/profiles/UnrealVRMod"));
    const platform::Account user = platform::Account::current();
    const std::optional<platform::HeldFolder> held = held_own_folder(resolved, user);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(platform::same_path(held->location(), resolved));
    files.replace(at("home/profiles"), at("home/moved"));
    if (!makes_link(at("elsewhere"), at("home/profiles"))) GTEST_SKIP() << "this user may not make links";
    EXPECT_FALSE(held_own_folder(resolved, user).has_value());
    EXPECT_TRUE(platform::same_path(held->location(), platform::resolve(at("home/moved/UnrealVRMod"))));
}

}  // namespace
}  // namespace kivrel
