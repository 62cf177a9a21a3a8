#include "platform/ownership.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/environment.h"
#include "platform/folder_fixture.h"

namespace kivrel::platform {
namespace {

using OwnershipTest = InFolder;
namespace fs = std::filesystem;

TEST_F(OwnershipTest, WhatThisUserMakesPrivateIsTrusted) {
    const Path file = put("kept/file", "bytes");
    make_private(at("kept"));
    make_private(file);
    for (const Path& each : {at("kept"), file}) {
        const Ownership ownership = ownership_of(each);
        EXPECT_EQ(ownership.owner, Account::current()) << each;
        EXPECT_FALSE(ownership.others_may_change) << each;
        EXPECT_TRUE(is_trusted(ownership)) << each;
        if (!under_wine()) {
            EXPECT_TRUE(is_private(each)) << each;
        }
    }
    if (!is_windows()) {
        EXPECT_EQ(fs::status(at("kept")).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(OwnershipTest, ALinkIsNeverTrustedNorMadePrivate) {
    put("target/file", "bytes");
    if (!makes_link(at("target"), at("link"))) GTEST_SKIP() << "this user may not make links";
    EXPECT_TRUE(ownership_of(at("link")).others_may_change);
    EXPECT_FALSE(is_private(at("link")));
    EXPECT_THAT([&] { make_private(at("link")); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { ownership_of(at("missing")); }, throws_os_error(std::errc::no_such_file_or_directory));
}

#ifndef _WIN32
TEST_F(OwnershipTest, WhatOthersMayWriteOrOwnIsNotTrusted) {
    const Path file = put("file", "bytes");
    permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_TRUE(is_trusted(ownership_of(file))) << "no one else may change it";
    EXPECT_FALSE(is_private(file)) << "but anyone may open it";
    permissions(file, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(is_trusted(ownership_of(file)));
    make_private(file);
    EXPECT_TRUE(is_trusted(ownership_of(file)));
    EXPECT_TRUE(is_private(file));
    if (geteuid() != 0) return;
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    const Ownership foreign = ownership_of(file);
    EXPECT_EQ(foreign.owner, Account("65534"));
    EXPECT_EQ(foreign.owner.name(), "nobody");
    EXPECT_FALSE(foreign.owner.is_administrator());
    EXPECT_FALSE(is_trusted(foreign));
    EXPECT_TRUE(Account("0").is_administrator());
    EXPECT_EQ(Account("4000000").name(), "4000000");
}
#endif

}  // namespace
}  // namespace kivrel::platform
