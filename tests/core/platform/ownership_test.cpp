/*
 * Checks how the owner and the access rights of an entry decide whether it is trusted, private or
 * changeable by others. The tests set rights by `make_private` or directly by mode and owner, then
 * compare the judgements with each other. Being trusted and being private are separate answers: a
 * file that anyone may read can be the first without the second. Cases that give a file to another
 * account run only as root.
 */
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
        // A folder keeps the execute bit, without which its owner could not enter it; a file gets
        // only read and write.
        EXPECT_EQ(fs::status(at("kept")).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(OwnershipTest, ALinkIsNeverTrustedNorMadePrivate) {
    put("target/file", "bytes");
    if (!makes_link(at("target"), at("link"))) GTEST_SKIP() << "this user may not make links";
    // The link is judged as an entry of its own, and counts as changeable by others although this
    // user made it.
    EXPECT_TRUE(ownership_of(at("link")).others_may_change);
    EXPECT_FALSE(is_private(at("link")));
    // Refusing the link keeps the change of rights from falling on its target.
    EXPECT_THAT([&] { make_private(at("link")); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { inherit_access(at("link")); }, throws_os_error(std::errc::too_many_symbolic_link_levels));
    EXPECT_THAT([&] { ownership_of(at("missing")); }, throws_os_error(std::errc::no_such_file_or_directory));
}

TEST_F(OwnershipTest, WhoElseMayChangeAnEntryIsToldForAnyAccount) {
    const Path file = put("file", "bytes");
    make_private(file);
    // A made-up account, spelled as a SID on Windows and as a user number elsewhere.
    const Account stranger(is_windows() ? "S-1-5-21-1-2-3-1001" : "4000000");
    EXPECT_FALSE(changeable_by_others_than(file, Account::current()));
    // Its owner, this user, is another than the stranger, unless this user is an administrator.
    EXPECT_EQ(changeable_by_others_than(file, stranger), !Account::current().is_administrator());
    if (makes_link(file, at("link"))) {
        EXPECT_TRUE(changeable_by_others_than(at("link"), Account::current()));
    }
}

#ifndef _WIN32
TEST_F(OwnershipTest, WhatOthersMayWriteOrOwnIsNotTrusted) {
    const Path file = put("file", "bytes");
    permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_TRUE(is_trusted(ownership_of(file))) << "no one else may change it";
    EXPECT_FALSE(is_private(file)) << "but anyone may open it";
    // Added to the mode 0604 this gives 0624: write access for the group is enough to lose trust.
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
    // The mode is still private to the owner, but that owner is neither this user nor an
    // administrator.
    EXPECT_FALSE(is_trusted(foreign));
    EXPECT_TRUE(Account("0").is_administrator());
    // Its owner may change it, and so may root, whoever owns it, but none else while no one else may write it.
    EXPECT_TRUE(changeable_by_others_than(file, Account("0")));
    EXPECT_FALSE(changeable_by_others_than(file, foreign.owner));
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    // Root now owns the file, and its power to change it does not count as that of another.
    EXPECT_FALSE(changeable_by_others_than(file, foreign.owner));
    permissions(file, fs::perms::others_write, fs::perm_options::add);
    EXPECT_TRUE(changeable_by_others_than(file, foreign.owner));
    // A number without an account name is given back as its own text.
    EXPECT_EQ(Account("4000000").name(), "4000000");
}
#endif

}  // namespace
}  // namespace kivrel::platform
