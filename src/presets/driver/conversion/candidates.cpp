#include "presets/driver/conversion/candidates.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

#include "platform/files.h"
#include "presets/driver/conversion/json_bytes.h"
#include "presets/driver/driver_layout.h"
#include "presets/driver/driver_profile.h"
#include "presets/formats/binding.h"
#include "presets/formats/digest.h"
#include "presets/library/json_file.h"
#include "presets/library/layout.h"
#include "presets/steam/accounts.h"
#include "presets/steam/steam_files.h"
#include "support/json_writer.h"
#include "support/scanner.h"
#include "support/text.h"

namespace kivrel {
namespace {

bool is_convertible(std::string_view type) { return is_legacy_controller_type(type) || strip(type) == controller_type; }

/// `left - right`, where `left > right`.
Decimal minus(const Decimal& left, const Decimal& right) {
    std::string digits = left.digits;
    int borrow = 0;
    for (std::size_t place = 0; place < digits.size(); ++place) {
        char& digit = digits[digits.size() - 1 - place];
        const int subtrahend = (place < right.digits.size() ? right.digits[right.digits.size() - 1 - place] - '0' : 0);
        int value = digit - '0' - subtrahend - borrow;
        borrow = value < 0 ? 1 : 0;
        digit = static_cast<char>('0' + value + 10 * borrow);
    }
    return Decimal::of(digits);
}

const Decimal& account_base() {
    static const Decimal base = Decimal::of(std::to_string(steam_id64_account_base));
    return base;
}

/// The account of a block's key: a 64-bit Steam id less the base, or a short id as it is.
std::string account_of(std::string_view key) {
    const Decimal number = Decimal::of(key);
    return number > account_base() ? minus(number, account_base()).digits : number.digits;
}

/// Whether `"key"`, white space and `"1"` appear, with the key in any letter case.
bool marks(std::string_view folded_body, std::string_view key) {
    const std::string quoted = fmt::format("\"{}\"", key);
    for (std::size_t at = folded_body.find(quoted); at != std::string_view::npos;
         at = folded_body.find(quoted, at + 1)) {
        Scanner scanner(folded_body.substr(at + quoted.size()));
        if (scanner.skip_space() && scanner.skip("\"1\"")) return true;
    }
    return false;
}

std::optional<Decimal> timestamp_in(std::string_view folded_body) {
    constexpr std::string_view quoted = "\"timestamp\"";
    for (std::size_t at = folded_body.find(quoted); at != std::string_view::npos;
         at = folded_body.find(quoted, at + 1)) {
        Scanner scanner(folded_body.substr(at + quoted.size()));
        if (!scanner.skip_space() || !scanner.skip("\"")) continue;
        const std::string_view digits = scanner.take_word("");
        if (is_ascii_digits(digits) && scanner.skip("\"")) return Decimal::of(digits);
    }
    return std::nullopt;
}

struct AccountOrder {
    bool active = false;
    Decimal recency;
    Decimal id;

    /// Active first, then the most recent, then the smallest id.
    friend bool operator<(const AccountOrder& left, const AccountOrder& right) {
        const bool left_idle = !left.active;
        const bool right_idle = !right.active;
        return std::tie(left_idle, right.recency, left.id) < std::tie(right_idle, left.recency, right.id);
    }
};

Decimal recency_of(const LoginUsers& logins, const std::string& id, const Path& binding) {
    if (const auto stamp = logins.timestamps.find(id); stamp != logins.timestamps.end()) return stamp->second;
    const auto modified = modification_time(binding);
    return Decimal::of(std::to_string(modified ? std::max<std::int64_t>(modified->count(), 0) : 0));
}

ValidatedBinding validated(const Json& data, std::optional<std::string> expected_app_key = std::nullopt) {
    return validate_binding_mapping(data, {.expected_app_key = std::move(expected_app_key)});
}

BindingCandidate candidate_of(ValidatedBinding binding, std::string source_name, std::int64_t priority, bool packaged) {
    return {.app_key = std::move(binding.app_key),
            .category = std::move(binding.category),
            .data = std::move(binding.data),
            .source_name = std::move(source_name),
            .priority = priority,
            .packaged = packaged};
}

/// The place of the one input profile of the driver, current or legacy, below its folder.
Path sole_profile(const HeldDriverInput& input, std::string_view source_name) {
    std::vector<Path> profiles;
    if (input.holds(profile_below_driver())) profiles.push_back(profile_below_driver());
    for (const std::string_view name : legacy_profile_filenames) {
        const Path legacy = driver_input_folder({}) / path_from(name);
        if (input.holds(legacy)) profiles.push_back(legacy);
    }
    if (profiles.size() != 1) {
        throw ControllerDeploymentError(fmt::format("{} 输入 profile 缺失或冲突，{}", source_name, conversion_stopped));
    }
    return profiles.front();
}

}  // namespace

Decimal Decimal::of(std::string_view text) {
    const std::size_t first = text.find_first_not_of('0');
    return {first == std::string_view::npos ? "0" : std::string(text.substr(first))};
}

std::strong_ordering operator<=>(const Decimal& left, const Decimal& right) {
    if (const auto by_length = left.digits.size() <=> right.digits.size(); by_length != 0) return by_length;
    return left.digits <=> right.digits;
}

std::string BindingCandidate::digest() const { return sha256_bytes(canonical_json_bytes(data)); }

// Only innermost blocks: a quoted number, white space, and a body without braces.
LoginUsers login_user_order(std::string_view login_users) {
    LoginUsers logins;
    Scanner scanner(login_users);
    while (scanner.skip_past("\"")) {
        Scanner ahead = scanner;
        const std::string_view key = ahead.take_word("");
        if (!is_ascii_digits(key) || !ahead.skip("\"")) continue;
        ahead.skip_space();
        if (!ahead.skip("{")) continue;
        const std::string_view rest = ahead.rest();
        const std::size_t end = rest.find_first_of("{}");
        if (end == std::string_view::npos || rest[end] == '{') continue;
        const std::string body = casefold(rest.substr(0, end));
        scanner = Scanner(rest.substr(end + 1));
        const std::string account = account_of(key);
        logins.timestamps.insert_or_assign(account, timestamp_in(body).value_or(Decimal::of("0")));
        if (marks(body, "mostrecent") || marks(body, "autologin")) logins.active.insert(account);
    }
    return logins;
}

std::vector<Path> ordered_steam_binding_files(const Path& steam_root) {
    const Path userdata = steam_root / "userdata";
    if (!platform::is_folder(userdata)) return {};
    const LoginUsers logins = login_user_order(read_steam_text(steam_root / "config" / "loginusers.vdf"));
    std::vector<std::pair<AccountOrder, Path>> accounts;
    for (const Path& folder : platform::list_folder(userdata)) {
        const std::string id = file_name(folder);
        if (!is_ascii_digits(id) || !platform::is_folder(folder)) continue;
        const Path binding = account_binding_path(steam_root, id);
        accounts.push_back({{logins.active.contains(id), recency_of(logins, id, binding), Decimal::of(id)}, binding});
    }
    std::ranges::stable_sort(accounts, [](const auto& left, const auto& right) { return left.first < right.first; });
    std::vector<Path> files;
    for (const auto& [order, binding] : accounts) {
        if (platform::is_file(binding)) files.push_back(platform::resolve(binding));
    }
    return files;
}

std::pair<std::optional<BindingCandidate>, std::optional<FileRewrite>> account_binding_candidate(
    const Path& path, std::int64_t priority) {
    const Json data = read_json_object(path, "Steam 账号绑定 " + path_text(path));
    const std::string type = trimmed_member(data, "controller_type");
    if (!is_convertible(type)) return {};
    ValidatedBinding binding = written_back(path, [&] { return validated(convert_binding_mapping(data, path)); });
    std::optional<FileRewrite> rewrite;
    if (is_legacy_controller_type(type)) rewrite = FileRewrite{path, binding.canonical_bytes};
    const std::string account = file_name(path.parent_path().parent_path().parent_path());
    return {candidate_of(std::move(binding), "Steam 账号 " + account, priority, false), std::move(rewrite)};
}

DriverCandidates driver_binding_candidates(const Path& driver_root, const CandidateSource& source) {
    if (!platform::exists(driver_root)) return {};
    return driver_binding_candidates(platform::held_without_links(platform::resolve(driver_root)), source);
}

DriverCandidates driver_binding_candidates(const platform::HeldFolder& driver, const CandidateSource& source) {
    const HeldDriverInput input(driver);
    const Path profile_place = sole_profile(input, source.name);
    const Json profile = input.object_at(profile_place, fmt::format("{}输入配置", source.name));
    const std::string type = trimmed_member(profile, "controller_type");
    if (!is_convertible(type)) throw ControllerDeploymentError(fmt::format("{} controller_type 无法转换", source.name));
    const JsonArray* entries = profile.get("default_bindings").if_array();
    if (!entries) throw ControllerDeploymentError(fmt::format("{} default_bindings 不是数组", source.name));

    DriverCandidates found{.legacy = is_one_of(file_name(profile_place), legacy_profile_filenames) ||
                                     is_legacy_controller_type(type)};
    std::set<std::string> seen;
    for (const Json& entry : *entries) {
        if (!entry.if_object())
            throw ControllerDeploymentError(fmt::format("{} default_bindings 条目无效", source.name));
        const std::string app_key = trimmed_member(entry, "app_key");
        const std::string url = trimmed_member(entry, "binding_url");
        const std::optional<Path> below = app_key.empty() || url.empty() ? std::nullopt : input.below_input(url);
        if (!below || !input.holds(*below)) {
            throw ControllerDeploymentError(fmt::format("{} 默认绑定路径无效", source.name));
        }
        if (!seen.insert(app_key).second) {
            throw ControllerDeploymentError(fmt::format("{} 存在重复 app key：{}", source.name, app_key));
        }
        const Path binding_path = input.shown(*below);
        const Json data = input.object_at(*below, fmt::format("{}游戏绑定", source.name));
        ValidatedBinding binding =
            written_back(binding_path, [&] { return validated(convert_binding_mapping(data, binding_path), app_key); });
        found.candidates.push_back(
            candidate_of(std::move(binding), std::string(source.name), source.priority, source.packaged));
    }
    return found;
}

std::vector<BindingCandidate> packaged_preset_candidates(const Path& preset_root, std::int64_t priority) {
    if (!platform::is_folder(preset_root)) {
        throw ControllerDeploymentError("内置 Kivrels 预设目录不存在: " + path_text(preset_root));
    }
    std::vector<Path> folders;
    for (const Path& folder : platform::list_folder(preset_root)) {
        if (platform::is_file(folder / path_from(binding_filename))) folders.push_back(folder);
    }
    std::ranges::sort(folders, {},
                      [](const Path& folder) { return std::pair(lower(file_name(folder)), file_name(folder)); });
    std::vector<BindingCandidate> candidates;
    std::set<std::string> seen;
    for (const Path& folder : folders) {
        const Path path = folder / path_from(binding_filename);
        ValidatedBinding binding =
            written_back(path, [&] { return validated(read_json_object(path, "内置 Kivrels 预设")); });
        if (!seen.insert(binding.app_key).second) {
            throw ControllerDeploymentError("内置 Kivrels 预设存在重复 app key：" + binding.app_key);
        }
        candidates.push_back(candidate_of(std::move(binding), "内置预设 " + file_name(folder), priority, true));
    }
    return candidates;
}

Json convert_binding_mapping(const Json& data, const Path& path) {
    Json copy = data;
    if (!is_convertible(trimmed_member(copy, "controller_type"))) {
        throw ControllerDeploymentError("绑定控制器类型无法转换: " + path_text(path));
    }
    JsonObject& members = *copy.if_object();
    members.set("controller_type", controller_type);
    if (const Json* name = members.find("name");
        name && name->if_text() && *name->if_text() == "Tolvane Virtual Controller") {
        members.set("name", "Kivrels");
    }
    return copy;
}

std::vector<BindingCandidate> select_binding_candidates(std::vector<BindingCandidate> candidates) {
    std::ranges::stable_sort(candidates, {}, &BindingCandidate::priority);
    std::vector<BindingCandidate> winners;
    for (BindingCandidate& candidate : candidates) {
        const auto winner = std::ranges::find(winners, candidate.app_key, &BindingCandidate::app_key);
        if (winner == winners.end()) {
            winners.push_back(std::move(candidate));
        } else if (winner->priority == candidate.priority && winner->digest() != candidate.digest()) {
            throw ControllerDeploymentError(
                fmt::format("同优先级来源对 {} 存在冲突，{}", candidate.app_key, conversion_stopped));
        }
    }
    return winners;
}

}  // namespace kivrel
