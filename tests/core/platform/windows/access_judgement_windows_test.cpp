// Who may change an entry, judged from access lists built in memory as Windows keeps them on a disk: explicit and
// inherited grants, grants only passed on to what is made inside, and the accounts that Steam's and Program Files'
// folders name. Wine keeps no such lists on its disks, but builds and reads them in memory as Windows does.
#include <gmock/gmock.h>

#include "platform/ownership.h"
#include "platform/windows/entry_ownership.h"
#include "platform/windows/win32.h"

// Only after windows.h.
#include <sddl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kivrel::platform {
namespace {

constexpr std::string_view system_sid = "S-1-5-18";
constexpr std::string_view administrators_sid = "S-1-5-32-544";
constexpr std::string_view users_sid = "S-1-5-32-545";
constexpr std::string_view authenticated_users_sid = "S-1-5-11";
constexpr std::string_view everyone_sid = "S-1-1-0";
constexpr std::string_view trusted_installer_sid = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
using Sid = std::unique_ptr<void, LocalFreer>;

Sid sid_of(std::string_view text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(widen(text).c_str(), &sid)) ADD_FAILURE() << "no such SID: " << text;
    return Sid(sid);
}

/// One access-allowed entry of a list: whom, what, and how it came there.
struct Grant {
    std::string_view to;
    ACCESS_MASK rights;
    /// `INHERITED_ACE` for one that the folder above passed down; `INHERIT_ONLY_ACE` for one that only passes on.
    BYTE flags = 0;
};

/// An absolute security descriptor, built with the Win32 calls, that owns what it points to.
class Descriptor {
public:
    Descriptor(std::string_view owner, const std::vector<Grant>& grants) : owner_(sid_of(owner)) {
        DWORD size = sizeof(ACL);
        for (const Grant& grant : grants) {
            sids_.push_back(sid_of(grant.to));
            size += static_cast<DWORD>(sizeof(ACCESS_ALLOWED_ACE)) + GetLengthSid(sids_.back().get());
        }
        list_.resize(size);
        auto* list = reinterpret_cast<ACL*>(list_.data());
        EXPECT_TRUE(InitializeAcl(list, size, ACL_REVISION));
        for (std::size_t index = 0; index < grants.size(); ++index) {
            EXPECT_TRUE(AddAccessAllowedAceEx(list, ACL_REVISION, grants[index].flags, grants[index].rights,
                                              sids_[index].get()));
        }
        EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION));
        EXPECT_TRUE(SetSecurityDescriptorOwner(&descriptor_, owner_.get(), FALSE));
        EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE));
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    PSECURITY_DESCRIPTOR get() { return &descriptor_; }

private:
    Sid owner_;
    std::vector<Sid> sids_;
    std::vector<std::byte> list_;
    SECURITY_DESCRIPTOR descriptor_{};
};

constexpr ACCESS_MASK read_and_execute = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

TEST(AccessJudgementTest, OnlyWhatAListGrantsOthersBesidesTheSystemItsInstallerAndTheAdministratorsLetsThemChangeIt) {
    const std::string self = Account::current().id();
    struct Case {
        std::string_view name;
        std::string_view owner;
        std::vector<Grant> more;
        bool others_may_change;
        bool trusted;
    };
    const std::vector<Case> cases{
        {"private", self, {}, false, true},
        {"users may read, inherited", self, {{users_sid, read_and_execute, INHERITED_ACE}}, false, true},
        {"users may write, inherited", self, {{users_sid, FILE_WRITE_DATA, INHERITED_ACE}}, true, false},
        {"authenticated users may modify", self, {{authenticated_users_sid, FILE_GENERIC_WRITE | DELETE}}, true, false},
        {"everyone may remove what is inside", self, {{everyone_sid, FILE_DELETE_CHILD, INHERITED_ACE}}, true, false},
        {"everyone may do all, to what is made inside only",
         self,
         {{everyone_sid, GENERIC_ALL, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}},
         false,
         true},
        {"the installer may do all", self, {{trusted_installer_sid, FILE_ALL_ACCESS}}, false, true},
        // As Program Files keeps what the system installs.
        {"owned by the installer, users may read",
         trusted_installer_sid,
         {{trusted_installer_sid, FILE_ALL_ACCESS}, {users_sid, read_and_execute, INHERITED_ACE}},
         false,
         true},
        // Whose owner may give itself any right.
        {"owned by users", users_sid, {}, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Private to its owner, as `make_private` leaves it, and then what the case adds.
        std::vector<Grant> grants{
            {each.owner, FILE_ALL_ACCESS}, {system_sid, FILE_ALL_ACCESS}, {administrators_sid, FILE_ALL_ACCESS}};
        grants.insert(grants.end(), each.more.begin(), each.more.end());
        Descriptor descriptor(each.owner, grants);
        const Ownership ownership = ownership_from_descriptor(descriptor.get(), {});
        EXPECT_EQ(ownership.others_may_change, each.others_may_change);
        EXPECT_EQ(is_trusted(ownership), each.trusted);
        EXPECT_FALSE(ownership.shields_entries);
    }
}

// A folder shields nothing on Windows: a file with another name is trusted by its own list, which it keeps wherever
// it is reached from.
TEST(AccessJudgementTest, ALinkIsChangeableByOthersAndAFileWithAnotherNameKeepsItsOwnList) {
    const std::string self = Account::current().id();
    Descriptor descriptor(self, {{self, FILE_ALL_ACCESS}, {system_sid, FILE_ALL_ACCESS}});
    const Ownership folder = ownership_from_descriptor(descriptor.get(), {});
    const Ownership link = ownership_from_descriptor(descriptor.get(), {.link = true});
    EXPECT_TRUE(link.others_may_change);
    EXPECT_TRUE(link.reached_otherwise);
    EXPECT_FALSE(is_trusted_in(folder, link));
    const Ownership linked = ownership_from_descriptor(descriptor.get(), {.other_names = true});
    EXPECT_FALSE(linked.others_may_change);
    EXPECT_TRUE(linked.reached_otherwise);
    EXPECT_TRUE(is_trusted_in(folder, linked));
}

}  // namespace
}  // namespace kivrel::platform
