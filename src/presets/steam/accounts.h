// The Steam accounts that have used this machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/path.h"

namespace kivrel {

/// A 64-bit Steam id less this is the account id, which names the account's folder.
inline constexpr std::int64_t steam_id64_account_base = 76561197960265728;
inline constexpr std::string_view steamvr_app_id = "250820";

struct LoginCandidate {
    std::string account_id;
    bool auto_login = false;
    std::uint64_t timestamp = 0;
};

/// The accounts in the text of "loginusers.vdf": those that log in by themselves first, then by latest login.
std::vector<LoginCandidate> steam_login_candidates(std::string_view login_users);

/// The login candidates, then the other accounts that have a SteamVR binding, newest binding first.
std::vector<std::string> ordered_steam_account_ids(const Path& steam_root);

/// Where SteamVR keeps the binding that the account last used.
Path account_binding_path(const Path& steam_root, std::string_view account_id);

}  // namespace kivrel
