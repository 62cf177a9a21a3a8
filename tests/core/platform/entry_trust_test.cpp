// What a folder that none but its owner may search shields, what a hard link exposes, and an entry's identity.
#include <gmock/gmock.h>

#include "platform/folder_fixture.h"
#include "platform/held_folder.h"
#include "platform/ownership.h"

namespace kivrel::platform {
namespace {

using EntryTrustTest = InFolder;
namespace fs = std::filesystem;

#ifndef _WIN32
// As a umask of 002 leaves what is made in the kept folder: its group may write it, but cannot reach it.
TEST_F(EntryTrustTest, AnEntryIsTrustedWhateverItsModeOnlyWhereItsFolderShieldsItAndItHasNoOtherName) {
    constexpr auto group_writable = fs::perms::owner_all | fs::perms::group_all;
    struct Case {
        std::string_view name;
        fs::perms folder;
        bool hard_linked;
        bool trusted;
    };
    for (const Case& each :
         {Case{"shielded", fs::perms::owner_all, false, true},
          Case{"searchable by its group", fs::perms::owner_all | fs::perms::group_exec, false, false},
          Case{"hard-linked from outside", fs::perms::owner_all, true, false}}) {
        SCOPED_TRACE(each.name);
        const Path kept = at(each.name);
        const Path entry = put(path_text(kept.filename() / "entry"), "journal");
        fs::permissions(entry, group_writable);
        if (each.hard_linked) fs::create_hard_link(entry, at(std::string(each.name) + " elsewhere"));
        fs::permissions(kept, each.folder);
        const HeldFolder held(kept);
        EXPECT_EQ(is_trusted_in(held.ownership(), held.ownership_of("entry")), each.trusted);
        EXPECT_FALSE(is_trusted(held.ownership_of("entry")));
    }
}

TEST_F(EntryTrustTest, AFileWithAnotherNameIsNeverWrittenThroughIt) {
    const Path secret = put("secret", "the administrator's");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_hard_link(secret, at("linked"));
    EXPECT_THAT([&] { files.write(at("linked"), "overwritten"); }, throws_os_error(std::errc::too_many_links));
    put("source", "copied");
    EXPECT_THAT([&] { files.copy(at("source"), at("linked")); }, throws_os_error(std::errc::too_many_links));
    EXPECT_EQ(read_file(secret), "the administrator's");
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(EntryTrustTest, AnEntryKeepsItsIdentityWhenItMovesAndItsTextReadsBack) {
    put("driver/file", "bytes");
    put("other/file", "bytes");
    const EntryIdentity before = identity_of(at("driver"));
    files.create_folders(at("kept"));
    files.replace(at("driver"), at("kept/driver.original"));
    EXPECT_EQ(HeldFolder(at("kept")).identity_of("driver.original"), before);
    EXPECT_NE(identity_of(at("other")), before);
    EXPECT_EQ(EntryIdentity::from_text(before.text()), before);
    for (const std::string_view damaged :
         {"", ":", "803", "803:00", "-1:00000000000000000000000000000001", "803:0000000000000000000000000000000g"}) {
        EXPECT_EQ(EntryIdentity::from_text(damaged), std::nullopt) << damaged;
    }
}

}  // namespace
}  // namespace kivrel::platform
