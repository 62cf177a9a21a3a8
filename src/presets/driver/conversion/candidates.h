// The bindings that must survive a conversion, from Steam's accounts, the installed and packaged drivers and the
// packaged presets, and the choice of one for each game. Nothing here writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/held_folder.h"
#include "presets/driver/conversion/records.h"

namespace kivrel {

/// A non-negative integer of any size, in decimal without leading zeros. Steam's numbers need not fit 64 bits.
struct Decimal {
    std::string digits;

    /// `text` holds ASCII digits only.
    static Decimal of(std::string_view text);
    friend std::strong_ordering operator<=>(const Decimal& left, const Decimal& right);
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

struct LoginUsers {
    /// Marked as the most recent account or as logging in by itself.
    std::set<std::string> active;
    /// A block without a time stamp has 0.
    std::map<std::string, Decimal> timestamps;
};

/// From the text of "loginusers.vdf", by account id.
LoginUsers login_user_order(std::string_view login_users);

/// The accounts' binding files, resolved, the most actively and recently used first.
std::vector<Path> ordered_steam_binding_files(const Path& steam_root);

/// A file of another controller gives neither.
std::pair<std::optional<BindingCandidate>, std::optional<FileRewrite>> account_binding_candidate(const Path& path,
                                                                                                 std::int64_t priority);

struct DriverCandidates {
    std::vector<BindingCandidate> candidates;
    /// The driver's input profile is of the previous generation.
    bool legacy = false;
};

struct CandidateSource {
    std::string_view name;
    std::int64_t priority = 0;
    bool packaged = false;
};

/// The default bindings of a driver's input profile. A missing folder gives none.
DriverCandidates driver_binding_candidates(const Path& driver_root, const CandidateSource& source);
/// The same of a driver folder that the caller holds, read through that hold alone.
DriverCandidates driver_binding_candidates(const platform::HeldFolder& driver, const CandidateSource& source);

std::vector<BindingCandidate> packaged_preset_candidates(const Path& preset_root, std::int64_t priority);

/// A copy that names the current controller type.
Json convert_binding_mapping(const Json& data, const Path& path);

/// One for each app key, by priority. Two different bindings of equal priority for one key are refused.
std::vector<BindingCandidate> select_binding_candidates(std::vector<BindingCandidate> candidates);

}  // namespace kivrel
