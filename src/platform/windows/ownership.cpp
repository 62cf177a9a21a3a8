#include "platform/ownership.h"

#include "platform/windows/entry_ownership.h"
#include "platform/windows/handle.h"
#include "platform/windows/win32.h"

// Only after windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kivrel::platform {
namespace {

constexpr std::string_view system_account = "S-1-5-18";
constexpr std::string_view administrators = "S-1-5-32-544";
/// The service that owns what the system installs, under Program Files too: it may change it, as the system may.
constexpr std::string_view trusted_installer = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

template <typename T>
using Local = std::unique_ptr<T, LocalFreer>;

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) throw_last_error({});
    const Local<wchar_t> owned(text);
    return narrow(text);
}

/// The entry itself, a link or junction not followed, opened for its security alone.
Handle open_entry(const Path& path, DWORD access) {
    Handle entry =
        own(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry) throw_last_error(path);
    return entry;
}

BY_HANDLE_FILE_INFORMATION information_of(HANDLE entry, const Path& path) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(entry, &information)) throw_last_error(path);
    return information;
}

/// The rights by which an account could change the entry or what is in it, or who may.
constexpr ACCESS_MASK changing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL | MAXIMUM_ALLOWED;

/// The rights by which an account could open the entry's data, and so hold it open against an opening that shares
/// nothing, or gain such a right.
constexpr ACCESS_MASK opening_rights = changing_rights | FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE;

/// Whether an entry of the list grants one of `rights` to an account other than these. A missing list grants all.
bool grants_others(const ACL* list, std::span<const std::string> trusted, ACCESS_MASK rights) {
    if (list == nullptr) return true;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(list), index, &entry)) throw_last_error({});
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Only what is inherited by entries made later applies to them, and is checked there.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if (!(allowed->Mask & rights)) continue;
        const std::string grantee = sid_text(const_cast<DWORD*>(&allowed->SidStart));
        if (std::ranges::find(trusted, grantee) == trusted.end()) return true;
    }
    return false;
}

/// The accounts that may always change an entry: this one, the system and the administrators.
std::array<std::string, 4> trusted_besides(std::string account) {
    return {std::move(account), std::string(system_account), std::string(administrators),
            std::string(trusted_installer)};
}

/// The owner and access list of an entry, a link or junction not followed.
struct Security {
    Local<void> descriptor;
    PSID owner = nullptr;
    PACL list = nullptr;
    bool link = false;
    /// Whether it has another name, as a hard link gives a file.
    bool reached_otherwise = false;
};

/// Whether the entry, opened as itself, is a link to another name: a cloud drive's placeholder is none.
bool is_link_open(HANDLE entry, const Path& path) {
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> about = attributes_and_tag(entry);
    if (!about) throw_last_error(path);
    return names_another(*about);
}

Security security_of_open(HANDLE entry, const Path& path) {
    Security security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD failure = GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &security.owner, nullptr, &security.list, nullptr, &descriptor);
    if (failure != ERROR_SUCCESS) throw OsError(win32_error(failure), path);
    security.descriptor.reset(descriptor);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(entry, &information)) throw_last_error(path);
    security.link = is_link_open(entry, path);
    security.reached_otherwise = information.nNumberOfLinks > 1;
    return security;
}

Security security_of(const Path& path) { return security_of_open(open_entry(path, READ_CONTROL).get(), path); }

}  // namespace

Ownership ownership_from_descriptor(PSECURITY_DESCRIPTOR descriptor, const EntryKind& kind) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) throw_last_error({});
    BOOL present = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) throw_last_error({});
    Account account(sid_text(owner));
    const std::array<std::string, 4> trusted = trusted_besides(account.id());
    // Every account may pass through a folder that it may not open, and so a folder shields nothing.
    return {.owner = std::move(account),
            .others_may_change = kind.link || grants_others(present ? list : nullptr, trusted, changing_rights),
            .shields_entries = false,
            .reached_otherwise = kind.link || kind.other_names};
}

namespace {

Ownership ownership_from(const Security& security) {
    return ownership_from_descriptor(security.descriptor.get(),
                                     {.link = security.link, .other_names = security.reached_otherwise});
}

}  // namespace

Account Account::current() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) throw_last_error({});
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) throw_last_error({});
    return Account(sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid));
}

bool Account::is_administrator() const {
    return id_ == system_account || id_ == administrators || id_ == trusted_installer;
}

std::string Account::name() const {
    PSID raw = nullptr;
    if (!ConvertStringSidToSidW(widen(id_).c_str(), &raw)) return id_;
    const Local<void> sid(raw);
    std::array<wchar_t, 256> user{};
    std::array<wchar_t, 256> domain{};
    auto user_size = static_cast<DWORD>(user.size());
    auto domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (!LookupAccountSidW(nullptr, sid.get(), user.data(), &user_size, domain.data(), &domain_size, &use)) {
        return id_;
    }
    const std::wstring_view domain_text(domain.data(), domain_size);
    const std::wstring_view user_text(user.data(), user_size);
    return domain_text.empty() ? narrow(user_text) : narrow(domain_text) + "\\" + narrow(user_text);
}

Ownership ownership_of(const Path& path) { return ownership_from(security_of(path)); }

// A 128-bit file ID, which ReFS needs; NTFS gives its 64-bit file index in the low half. A file system that gives
// no such ID (FAT) still gives the file index, which is all it has.
EntryIdentity identity_of_open(HANDLE entry, const Path& path) {
    FILE_ID_INFO about{};
    EntryIdentity identity;
    if (GetFileInformationByHandleEx(entry, FileIdInfo, &about, sizeof about)) {
        identity.volume = about.VolumeSerialNumber;
        static_assert(sizeof about.FileId.Identifier == std::tuple_size_v<decltype(identity.file)>);
        std::ranges::copy(about.FileId.Identifier, identity.file.begin());
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(entry, &information)) throw_last_error(path);
    identity.volume = information.dwVolumeSerialNumber;
    const std::uint64_t index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    for (std::size_t byte = 0; byte < sizeof index; ++byte)
        identity.file[byte] = static_cast<std::uint8_t>(index >> (8 * byte));
    return identity;
}

EntryIdentity identity_of(const Path& path) {
    return identity_of_open(open_entry(path, FILE_READ_ATTRIBUTES).get(), path);
}

Ownership ownership_of_open(HANDLE entry, const Path& path) { return ownership_from(security_of_open(entry, path)); }

namespace {

bool changeable_by_others_than(const Security& security, const Account& account) {
    const std::array<std::string, 4> trusted = trusted_besides(account.id());
    // Its owner may always change who may change it.
    return security.link || std::ranges::find(trusted, sid_text(security.owner)) == trusted.end() ||
           grants_others(security.list, trusted, changing_rights);
}

}  // namespace

bool changeable_by_others_than(const Path& path, const Account& account) {
    return changeable_by_others_than(security_of(path), account);
}

bool changeable_by_others_than_open(HANDLE entry, const Path& path, const Account& account) {
    return changeable_by_others_than(security_of_open(entry, path), account);
}

bool is_private(const Path& path) {
    const Security security = security_of(path);
    const std::array<std::string, 4> trusted = trusted_besides(sid_text(security.owner));
    return !security.link && !grants_others(security.list, trusted, opening_rights);
}

PrivateSecurity::PrivateSecurity(const std::string& owner, bool folder, const Path& subject) {
    // What is made inside a folder later inherits the same three grants, and nothing from the folders around it.
    const std::wstring inherit = folder ? L"OICI" : L"";
    const std::wstring text =
        L"D:P(A;" + inherit + L";FA;;;" + widen(owner) + L")(A;" + inherit + L";FA;;;SY)(A;" + inherit + L";FA;;;BA)";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
        throw_last_error(subject);
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorDacl(descriptor_, &present, &list_, &defaulted)) {
        LocalFree(descriptor_);
        throw_last_error(subject);
    }
}

PrivateSecurity::~PrivateSecurity() { LocalFree(descriptor_); }

void make_private_open(HANDLE entry, const Path& path) {
    const BY_HANDLE_FILE_INFORMATION information = information_of(entry, path);
    if (is_link_open(entry, path)) throw OsError(std::errc::too_many_symbolic_link_levels, path);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    DWORD failure =
        GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &current);
    if (failure != ERROR_SUCCESS) throw OsError(win32_error(failure), path);
    const Local<void> held(current);
    const PrivateSecurity wanted(sid_text(owner), (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, path);
    failure = SetSecurityInfo(entry, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, wanted.list(), nullptr);
    if (failure != ERROR_SUCCESS) throw OsError(win32_error(failure), path);
}

void make_private(const Path& path) { make_private_open(open_entry(path, READ_CONTROL | WRITE_DAC).get(), path); }

// An empty list that is not protected holds only what the folder around passes down, and the system passes that on
// to what is inside, whose entries were all inherited too.
void inherit_access_open(HANDLE entry, const Path& path) {
    if (is_link_open(entry, path)) throw OsError(std::errc::too_many_symbolic_link_levels, path);
    ACL empty{};
    if (!InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) throw_last_error(path);
    const DWORD failure =
        SetSecurityInfo(entry, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &empty, nullptr);
    if (failure != ERROR_SUCCESS) throw OsError(win32_error(failure), path);
}

void inherit_access(const Path& path) { inherit_access_open(open_entry(path, READ_CONTROL | WRITE_DAC).get(), path); }

}  // namespace kivrel::platform
