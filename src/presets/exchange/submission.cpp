// The upload road: one library preset becomes one new file in the server's submission folder. Every attempt
// uses a fresh name and a create-only PUT, a stored file is read back before it counts, and an answer that was
// lost is settled by reading the target before anything is sent again.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>
#include <optional>

#include "platform/crypto.h"
#include "presets/driver/discovery.h"
#include "presets/exchange/service.h"
#include "presets/formats/digest.h"
#include "presets/formats/submission.h"
#include "presets/uevr/bundle.h"
#include "support/text.h"
#include "support/time.h"

namespace kivrel {
namespace {

constexpr int upload_attempts = 5;
constexpr std::size_t user_token_length = 48;
constexpr std::size_t game_token_length = 64;
constexpr std::string_view steam_app_prefix = "steam.app.";

constexpr bool is_token_character(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Text made of separators alone becomes empty, which filename_token turns into its fallback.
std::string_view trim_separators(std::string_view text) {
    const std::size_t first = text.find_first_not_of("_-");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of("_-") - first + 1);
}

/// The Steam app number alone, which is never cut; any other key as a token.
std::string game_token(std::string_view app_key) {
    // The key "steam.app.620" becomes "620". With something other than digits after the prefix the
    // whole key is made a token, so "steam.app.x1" becomes "steam_app_x1".
    const std::string_view number =
        app_key.starts_with(steam_app_prefix) ? app_key.substr(steam_app_prefix.size()) : std::string_view{};
    if (is_ascii_digits(number)) return std::string(number);
    return filename_token(app_key, game_token_length);
}

std::string utc_compact_stamp() {
    return utc_stamp(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), StampForm::basic);
}

// Four random bytes as eight hex digits; the width of two keeps the leading zero of a small byte.
// The stamp counts whole seconds, so this suffix is what separates two names made for one preset
// within the same second.
std::string random_suffix() {
    std::array<std::uint8_t, 4> bytes{};
    platform::fill_random(bytes);
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

// What upload_prepared_submission does next depends on this: verify a stored file, leave a name
// that exists, or read the target back when the answer was lost.
enum class PutOutcome { stored, exists, uncertain };

struct PutAnswer {
    PutOutcome outcome;
    /// Of a stored upload.
    std::int64_t status = 0;
};

}  // namespace

// Works byte by byte, so a run of multi-byte characters also shrinks to one "_": "测试001" first
// becomes "_001" and, once trimmed, "001". An underscore already in the text is kept as a token
// character and does not join a run.
std::string filename_token(std::string_view value, std::size_t maximum) {
    std::string token;
    bool in_run = false;
    for (const char c : strip(value)) {
        if (is_token_character(c)) {
            token += c;
        } else if (!in_run) {
            token += '_';
        }
        in_run = !is_token_character(c);
    }
    std::string_view kept = trim_separators(token);
    // The cut can leave a separator at the end, hence the second trim: "abc_def" cut to 4 is
    // "abc_" and ends as "abc".
    kept = trim_separators(kept.substr(0, maximum));
    return kept.empty() ? "value" : std::string(kept);
}

std::string submission_filename(std::string_view user_id, std::string_view app_key, std::string_view preset_id) {
    std::string user = filename_token(user_id, user_token_length);
    std::string game = game_token(app_key);
    std::string id = validate_preset_id(preset_id);  // Before the clock: a bad id costs no request.
    return fmt::format("{}__{}__{}__{}__{}.json", user, game, id, utc_compact_stamp(), random_suffix());
}

bool UploadUnit::matches(const Bytes& read_back) const {
    return read_back.octets.size() == content.octets.size() && sha256_bytes(read_back.octets) == sha256;
}

// The digest is taken as given and not computed here. It must belong to exactly these bytes, or
// every read-back in matches would fail although the upload was good.
UploadUnit ControllerPresetWebDavService::upload_unit(UploadKind kind, Bytes content, std::string sha256) const {
    const bool is_bundle = kind == UploadKind::bundle;
    return {std::move(content), std::move(sha256),
            is_bundle ? config_.maximum_bundle_bytes.bytes : config_.maximum_binding_bytes.bytes};
}

// Finds the binding, validates it, and prepares the submission from it and the preset's names. An
// ordinary preset uploads the prepared document itself; a UEVR preset wraps it in a bundle with
// its payload. Both then take the same road through upload_prepared_submission.
ControllerPresetSubmissionResult ControllerPresetWebDavService::submit_installed_binding(const Path& steamvr_root,
                                                                                         std::string_view preset_id,
                                                                                         const CancelCheck& cancelled) {
    check_cancelled(cancelled);
    const ControllerPreset preset = preset_by_id(preset_id);
    if (!preset.availability_error.empty()) {
        throw OnlineControllerPresetError("所选本地游戏预设不可用: " + preset.availability_error);
    }
    const bool is_uevr = preset.preset_type == uevr_preset_type;
    // The file must belong to the preset's own game and category, whether it comes from the
    // library or from the installed drivers.
    const BindingOptions options{.expected_app_key = preset.app_key,
                                 .expected_category = preset.category,
                                 .maximum_bytes = config_.maximum_binding_bytes.bytes};
    const ValidatedBinding binding = [&] {
        if (is_uevr) {
            // Checked this early because the bundle's payload callback below dereferences the
            // optional without asking again.
            if (!preset.uevr_payload) throw OnlineControllerPresetError("本地 UEVR 预设缺少组合文件");
            return validate_binding_file(preset.binding_path, options);  // The driver's copy plays no part.
        }
        // Without the store: a submission looks no game name up.
        for (const DiscoveredControllerBinding& installed :
             discover_installed_controller_bindings(steamvr_root, path_text(steamvr_root), {})) {
            // The first installed binding for the game decides. If it fails validation the error
            // passes on, and no later match is tried.
            if (installed.app_key == preset.app_key) return validate_binding_file(installed.binding_path, options);
        }
        throw OnlineControllerPresetError("已安装 Kivrels 中没有所选游戏的可投稿绑定");
    }();

    const PreparedSubmission prepared =
        prepare_submission(binding, {.user_id = identity_.user_id,
                                     .user_name = identity_.user_name,
                                     .preset_id = preset.preset_id,
                                     .display_name = preset.display_name,
                                     .binding_display_name = preset.binding_display_name,
                                     .name_source = preset.name_source,
                                     .name_confirmed = Json(preset.name_confirmed)});
    if (!is_uevr) {
        // What goes up is the prepared canonical form, not the bytes of the file on disk, and the
        // digest is the one made with it.
        return upload_prepared_submission(
            preset, upload_unit(UploadKind::binding, prepared.canonical_bytes, prepared.sha256), cancelled);
    }
    const ValidatedPresetBundle bundle = [&] {
        try {
            return create_uevr_preset_bundle({.preset_id = preset.preset_id,
                                              .display_name = preset.display_name,
                                              .binding = binding,
                                              .payload = [&] { return *preset.uevr_payload; },
                                              .prepared_submission = prepared});
        } catch (const ControllerPresetSchemaError& error) {
            // The text stays the same, but the caller sees an error of the exchange, with the rule
            // that was broken nested inside.
            std::throw_with_nested(OnlineControllerPresetError(error.message()));
        }
    }();
    return upload_prepared_submission(preset, upload_unit(UploadKind::bundle, bundle.canonical_bytes, bundle.sha256),
                                      cancelled);
}

ControllerPresetSubmissionResult ControllerPresetWebDavService::upload_prepared_submission(
    const ControllerPreset& preset, const UploadUnit& unit, const CancelCheck& cancelled) {
    // Only these two failures have a next step. Any other, such as a missing permission, leaves
    // the lambda and ends the submission, since a new name would not help.
    const auto put = [&](const PathParts& path) -> PutAnswer {
        try {
            return {PutOutcome::stored,
                    client_.put_if_absent(path, unit.content.octets, default_upload_content_type).status};
        } catch (const WebDavConflictError&) {
            return {PutOutcome::exists};
        } catch (const WebDavUncertainResultError&) {
            return {PutOutcome::uncertain};
        }
    };
    for (int attempt = 0; attempt < upload_attempts; ++attempt) {
        // Cancellation is looked at only before a new name is begun. Once a PUT has gone out, its
        // outcome is settled first, so a cancelled job does not leave an upload unexamined.
        check_cancelled(cancelled);
        const std::string filename = submission_filename(identity_.user_id, preset.app_key, preset.preset_id);
        PathParts path = client_.submission_root();
        path.push_back(filename);
        // Spares sending the content to a name that is visibly taken, at the cost of one attempt.
        // It does not replace the create-only PUT, because another client may take the name
        // between the two calls.
        if (client_.exists(path)) continue;
        // The second send happens only after a lost answer whose read-back did not show the unit.
        // If that one stays unconfirmed as well, the outer loop goes on with a fresh name.
        for (int send = 0; send < 2; ++send) {
            const PutAnswer answer = put(path);
            if (answer.outcome == PutOutcome::exists) break;
            if (answer.outcome == PutOutcome::stored) return verify(path, unit, answer.status, preset);
            if (confirm_uncertain_upload(path, unit)) {
                // The PUT's own status was lost, so 200 stands in for it; the size and digest are
                // the unit's, which the read-back has just matched.
                return {.preset_id = preset.preset_id,
                        .filename = filename,
                        .http_status = 200,
                        .size = std::ssize(unit.content.octets),
                        .sha256 = unit.sha256,
                        .confirmed_after_uncertain_result = true};
            }
        }
    }
    // Reached when all five attempts ended with neither a stored nor a confirmed file.
    throw OnlineControllerPresetError("无法生成未被占用的投稿文件名");
}

bool ControllerPresetWebDavService::confirm_uncertain_upload(const PathParts& path, const UploadUnit& unit) {
    try {
        // Only a missing target or different content is a no. Any other failed read leaves the
        // state of the target unknown and passes on, so that nothing is sent again on a guess.
        return unit.matches(client_.get_bytes(path, unit.read_back_limit));
    } catch (const WebDavNotFoundError&) {
        return false;
    }
}

/// A file that fails the check stays on the server: the upload is create-only, and so is this client.
ControllerPresetSubmissionResult ControllerPresetWebDavService::verify(const PathParts& path, const UploadUnit& unit,
                                                                       std::int64_t status,
                                                                       const ControllerPreset& preset) {
    // A missing file is not caught here, unlike in confirm_uncertain_upload: the server has
    // reported the upload as stored, so its absence is an error and no reason to send again.
    const Bytes read_back = client_.get_bytes(path, unit.read_back_limit);
    if (!unit.matches(read_back)) throw OnlineControllerPresetError("投稿读回校验失败");
    return {.preset_id = preset.preset_id,
            .filename = path.back(),
            .http_status = status,
            .size = std::ssize(read_back.octets),
            .sha256 = unit.sha256};
}

}  // namespace kivrel
