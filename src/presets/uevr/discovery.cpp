/*
 * Finds presets by following traces that Steam leaves: from the SteamVR folder to the Steam
 * folder, from there to each account's current binding, and from the binding's app key through the
 * client logs to a manifest in a profile folder. The profile found there is loaded, or completed
 * in a staging folder if the caller offers one. Accounts are handled one by one, and what they
 * yield collects in one result, which also decides whether a later account is still of interest
 * for the same app. Trouble with one account becomes a warning and the search goes on.
 */
#include "presets/uevr/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/files.h"
#include "presets/steam/accounts.h"
#include "presets/steam/client_logs.h"
#include "presets/steam/installs.h"
#include "presets/steam/steam_files.h"
#include "presets/uevr/synthesis.h"

namespace kivrel {
namespace {

// An empty `cancel_check` means that the search cannot be cancelled.
bool cancelled(const UevrDiscoveryOptions& options) { return options.cancel_check && options.cancel_check(); }

UevrDiscovery only_warning(std::string warning) { return {.presets = {}, .warnings = {std::move(warning)}}; }

/// Goes through the accounts of one Steam folder and gathers what they yield.
class AccountSearch {
public:
    AccountSearch(Path steam_root, Path uevr_root, const UevrDiscoveryOptions& options)
        : steam_root_(std::move(steam_root)), uevr_root_(std::move(uevr_root)), options_(options) {}

    // Callable only on an object that is given up, since the result is moved out of it. Cancelling
    // ends the loop but keeps what earlier accounts yielded.
    UevrDiscovery run(const std::vector<std::string>& account_ids) && {
        for (const std::string& account_id : account_ids) {
            if (cancelled(options_)) break;
            examine(account_id);
        }
        return std::move(found_);
    }

private:
    /// A payload, or the reason why there is none.
    using Outcome = std::variant<UevrPresetPayload, std::string>;

    void examine(const std::string& account_id) {
        const Path binding_path = account_binding_path(steam_root_, account_id);
        const std::optional<ValidatedBinding> binding = read_binding(binding_path, account_id);
        // The first account with a usable preset for an app wins, so the order of `account_ids`
        // matters. An account whose profile was refused adds no preset and leaves the app open to
        // the next one.
        if (!binding || has_preset_for(binding->app_key)) return;
        const auto [manifest, warning] =
            find_uevr_action_manifest(steam_root_ / "logs", binding->app_key, uevr_root_, options_.cancel_check);
        // Passed over in silence: the logs name no manifest in a profile folder for this app, or
        // the search was cancelled.
        if (!manifest) return;

        // The file is looked for again because it may have appeared since the logs were searched;
        // in that case it is loaded like any other.
        if (!warning.empty() && !platform::is_file(*manifest)) {
            report({*binding, binding_path, *manifest, warning}, "UEVR 预设缺失");
            return;
        }
        Outcome outcome = load_or_complete(*manifest, *binding);
        if (auto* payload = std::get_if<UevrPresetPayload>(&outcome)) {
            found_.presets.push_back({*binding, binding_path, std::move(*payload)});
        } else {
            report({*binding, binding_path, *manifest, std::get<std::string>(outcome)}, "UEVR 预设无效");
        }
    }

    std::optional<ValidatedBinding> read_binding(const Path& path, const std::string& account_id) {
        if (!platform::is_file(path)) return std::nullopt;
        try {
            return validate_binding_file(path);
        } catch (const ControllerPresetSchemaError& error) {
            // Only a warning and no issue for the sink, since an issue needs the binding that
            // could not be read.
            found_.warnings.push_back(
                fmt::format("Steam 历史账号 {} 的当前手柄绑定无效，已跳过：{}", account_id, error.message()));
            return std::nullopt;
        }
    }

    bool has_preset_for(const std::string& app_key) const {
        return std::ranges::any_of(
            found_.presets, [&](const DiscoveredUevrPreset& preset) { return preset.binding.app_key == app_key; });
    }

    Outcome load_or_complete(const Path& manifest, const ValidatedBinding& binding) const {
        std::string refusal;
        try {
            return load_uevr_profile(manifest.parent_path());
        } catch (const UevrPresetError& error) {
            refusal = error.message();
        }
        // Asked for only after loading has failed, so a complete profile never causes a staging
        // folder to be requested. Without one, the refusal from loading is the outcome.
        const std::optional<Path> staging_root = options_.staging_root ? options_.staging_root() : std::nullopt;
        if (!staging_root) return refusal;
        try {
            // The handler below takes any Error, not just a refused preset, and its message keeps
            // both reasons.
            return synthesize_kivrels_uevr_payload(manifest, binding, *staging_root);
        } catch (const Error& error) {
            return fmt::format("原始 UEVR profile 无效：{}；自动补全失败：{}", refusal, error.message());
        }
    }

    void report(const UevrPresetDiscoveryIssue& issue, std::string_view trouble) {
        // The sink also changes the wording: with one, the preset is called not importable,
        // without one, skipped.
        if (options_.issue_sink) options_.issue_sink(issue);
        found_.warnings.push_back(fmt::format("{} 的 {}，{}：{}", issue.binding.display_name, trouble,
                                              options_.issue_sink ? "不可导入" : "已跳过", issue.error));
    }

    Path steam_root_;
    Path uevr_root_;
    const UevrDiscoveryOptions& options_;
    UevrDiscovery found_;
};

/// Resolved, if it lies directly in a profile folder: a game sets manifests of its own as well.
std::optional<Path> as_uevr_manifest(std::string_view logged, const Path& uevr_root) {
    // Resolving comes first, so that the folders counted below are real ones and not parts such as
    // "..".
    std::optional<Path> path = try_resolve(path_from(logged));
    if (!path || casefold(file_name(*path)) != uevr_manifest_file) return std::nullopt;
    if (!platform::same_path(path->parent_path().parent_path(), uevr_root)) return std::nullopt;
    return path;
}

}  // namespace

LoggedManifest find_uevr_action_manifest(const Path& logs_root, std::string_view app_key, const Path& uevr_root,
                                         const std::function<bool()>& cancel_check) {
    LoggedManifest found;
    for (const Path& log : client_logs(logs_root)) {
        // Drops even a missing manifest noted in an earlier log.
        if (cancel_check && cancel_check()) return {};
        const std::string text = read_steam_text(log);  // Which the manifests point into.
        std::optional<Path> existing;
        for (const std::string_view logged : logged_action_manifests(text, app_key)) {
            std::optional<Path> manifest = as_uevr_manifest(logged, uevr_root);
            if (!manifest) continue;
            if (platform::is_file(*manifest)) {
                // Overwritten by each later match, so the last existing manifest in a log wins. If
                // a log names A, B and C and only A is missing, C is returned and the warning
                // about A is dropped.
                existing = std::move(manifest);
            } else if (found.warning.empty()) {
                // Only the first missing manifest of all the logs is kept. The text is made before
                // the path is moved away in the next line.
                found.warning = "日志引用的 actions.json 不存在：" + path_text(*manifest);
                found.manifest = std::move(manifest);
            }
        }
        if (existing) return {.manifest = std::move(existing), .warning = {}};
    }
    return found;
}

UevrDiscovery discover_cached_uevr_presets(const Path& steamvr_root, const UevrDiscoveryOptions& options) {
    if (cancelled(options)) return {};
    const std::optional<Path> steam_root = steam_root_of(steamvr_root);
    if (!steam_root) return only_warning("无法从 SteamVR 目录定位 Steam 根目录，已跳过 UEVR 扫描。");
    const std::vector<std::string> account_ids = ordered_steam_account_ids(*steam_root);
    if (account_ids.empty()) return only_warning("未找到 SteamVR 当前或历史账号缓存，已跳过 UEVR 扫描。");

    Path uevr_root;
    try {
        // Resolved like the logged paths that it is compared with.
        uevr_root = platform::resolve(options.uevr_root ? *options.uevr_root : default_uevr_root());
    } catch (const Error& error) {
        return only_warning(fmt::format("无法定位 UEVR 预设目录：{}", error.message()));
    }
    // The search keeps a reference to `options`, which holds because it runs to its end within
    // this statement.
    return AccountSearch(*steam_root, std::move(uevr_root), options).run(account_ids);
}

}  // namespace kivrel
