#include "presets/steam/accounts.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "presets/steam/steam_files.h"
#include "presets/steam/vdf.h"
#include "support/scanner.h"
#include "support/text.h"

namespace kivrel {
namespace {

constexpr std::size_t steam_id_digits = 17;

/// Saturates.
std::uint64_t decimal_value(std::string_view digits) {
    std::uint64_t value = std::numeric_limits<std::uint64_t>::max();
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

/// Moves behind the next `"<Steam id>" {`.
std::optional<std::uint64_t> open_account_block(Scanner& scanner) {
    while (scanner.skip_past("\"")) {
        const std::string_view word = scanner.take_word("");
        Scanner ahead = scanner;
        if (word.size() != steam_id_digits || !is_ascii_digits(word) || !ahead.skip("\"")) continue;
        ahead.skip_space();
        if (!ahead.skip("{")) continue;
        scanner = ahead;
        return decimal_value(word);
    }
    return std::nullopt;
}

/// Only a brace that begins its line closes a block, since a user's name may hold one.
std::optional<std::string_view> take_block_body(Scanner& scanner) {
    const std::string_view start = scanner.rest();
    while (scanner.take_until('\n')) {
        const std::string_view body = start.substr(0, start.size() - scanner.rest().size());
        scanner.skip_space();
        if (scanner.skip("}")) return body;
    }
    return std::nullopt;
}

LoginCandidate login_candidate(std::uint64_t account_id, std::string_view body) {
    const std::vector<std::string_view> stamps = vdf_values(body, "Timestamp");
    const auto stamp = std::ranges::find_if(stamps, is_ascii_digits);
    return {.account_id = std::to_string(account_id),
            .auto_login = is_one_of("1", vdf_values(body, "AutoLogin")),
            .timestamp = stamp == stamps.end() ? 0 : decimal_value(*stamp)};
}

}  // namespace

std::vector<LoginCandidate> steam_login_candidates(std::string_view login_users) {
    constexpr auto base = static_cast<std::uint64_t>(steam_id64_account_base);
    std::vector<LoginCandidate> candidates;
    Scanner scanner(login_users);
    while (const std::optional<std::uint64_t> steam_id = open_account_block(scanner)) {
        const std::optional<std::string_view> body = take_block_body(scanner);
        if (!body) break;
        if (*steam_id > base) candidates.push_back(login_candidate(*steam_id - base, *body));
    }
    std::ranges::stable_sort(candidates, std::greater{},
                             [](const LoginCandidate& login) { return std::pair{login.auto_login, login.timestamp}; });
    return candidates;
}

std::vector<std::string> ordered_steam_account_ids(const Path& steam_root) {
    std::vector<std::string> ids;
    for (LoginCandidate& login : steam_login_candidates(read_steam_text(steam_root / "config" / "loginusers.vdf"))) {
        ids.push_back(std::move(login.account_id));
    }

    std::vector<std::pair<std::chrono::nanoseconds, std::string>> others;
    for (const Path& folder : list_steam_folder(steam_root / "userdata")) {
        std::string id = file_name(folder);
        if (!is_ascii_digits(id) || is_one_of(id, ids)) continue;
        const Path binding = account_binding_path(steam_root, id);
        if (!platform::is_file(binding)) continue;
        others.emplace_back(modification_time(binding).value_or(std::chrono::nanoseconds::zero()), std::move(id));
    }
    std::ranges::sort(others, std::greater{});
    for (auto& [modified, id] : others) ids.push_back(std::move(id));
    return ids;
}

Path account_binding_path(const Path& steam_root, std::string_view account_id) {
    return steam_root / "userdata" / path_from(account_id) / path_from(steamvr_app_id) / "remote" /
           "binding_config.json";
}

}  // namespace kivrel
