/*
 * Runs SteamVR's registry tool and turns what it says into results or typed refusals. A run passes
 * through the start, the check for cut output, the decoding and the judgement of its exit code, in
 * that order. A refused code is then sorted by the text of the output into missing rights or a
 * general failure. Separate helpers read a driver folder out of an answer, for callers that accept
 * the run.
 */
#include "presets/driver/vrpathreg.h"

#include <array>
#include <exception>

#include "presets/deployment_error.h"
#include "presets/program_output.h"
#include "support/text.h"

namespace kivrel {
namespace {

// Markers must be written in their case-folded form, because they are searched in folded text: one
// with a capital letter would never match.
constexpr std::array<std::string_view, 5> all_markers{"access is denied", "permission denied", "requires elevation",
                                                      "unable to read path registry", "拒绝访问"};
constexpr std::array<std::string_view, 4> change_markers{"access is denied", "permission denied", "requires elevation",
                                                         "拒绝访问"};

// "Unable to read path registry" counts as missing rights with `all` but not with
// `without_registry_read`; "Access is denied." counts with both.
bool shows_missing_rights(std::string_view detail, ElevationMarkers markers) {
    const std::string folded = casefold(detail);
    // Generic because the two tables differ in length and so in type.
    const auto holds = [&](const auto& table) {
        for (const std::string_view marker : table) {
            if (folded.find(marker) != std::string::npos) return true;
        }
        return false;
    };
    return markers == ElevationMarkers::all ? holds(all_markers) : holds(change_markers);
}

bool is_accepted(std::int64_t code, AcceptedCodes accepted) {
    switch (accepted) {
        case AcceptedCodes::any: return true;
        // Covers the three codes of FindDriverCode: 2 comes back to the caller, while 3 and -1 are
        // refused.
        case AcceptedCodes::success_or_query: return code >= 0 && code <= 2;
        case AcceptedCodes::success: break;
    }
    return code == 0;
}

platform::ProcessResult started(const platform::ProcessRunner& run, const platform::Command& command,
                                const std::optional<std::string>& start_failure_head) {
    if (!start_failure_head) return run(command);
    try {
        return run(command);
    } catch (const OsError& error) {
        // Missing rights pass through unchanged, so that a caller can still tell them from other
        // failures to start.
        if (error.is_permission_error()) throw;
        // Has to be thrown inside the handler, where the caught error is the current exception and
        // can be nested.
        std::throw_with_nested(ControllerDeploymentError(*start_failure_head + error.message()));
    } catch (const platform::ProcessTimeout& error) {
        std::throw_with_nested(ControllerDeploymentError(*start_failure_head + error.message()));
    }
}

/// A drive letter, a colon, a slash of either kind and at least one more character: where the path begins.
std::optional<std::size_t> drive_path_start(std::string_view line) {
    // Written as an addition because `line.size() - 3` would wrap around for a shorter line. `C:\`
    // alone gives nothing, `C:\a` gives 0, and `x C:\a` gives 2.
    for (std::size_t at = 0; at + 3 < line.size(); ++at) {
        const char letter = line[at];
        if ((is_ascii_lower(letter) || is_ascii_upper(letter)) && line[at + 1] == ':' &&
            (line[at + 2] == '\\' || line[at + 2] == '/')) {
            return at;
        }
    }
    return std::nullopt;
}

std::string_view without_quotes(std::string_view text) {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return text;
}

// Blanks go first, since quotes are only seen at the very ends. Blanks inside the quotes remain.
std::string_view trimmed(std::string_view text) { return without_quotes(strip(text)); }

}  // namespace

Vrpathreg::Vrpathreg(Path steamvr_root, platform::ProcessRunner run)
    : steamvr_root_(std::move(steamvr_root)), run_(std::move(run)) {}

Path Vrpathreg::program() const { return steamvr_root_ / "bin" / "win64" / "vrpathreg.exe"; }

platform::ProcessResult Vrpathreg::run(std::string_view operation, std::optional<std::string> argument,
                                       const VrpathregRules& rules) const {
    platform::Command command{
        .program = program(), .arguments = {std::string(operation)}, .time_limit = vrpathreg_time_limit};
    // Added as one element of its own, so a path with blanks in it is not split here.
    if (argument) command.arguments.push_back(std::move(*argument));
    platform::ProcessResult result = started(run_, command, rules.start_failure_head);
    // Comes before the exit code is judged, so a cut answer is not accepted on the strength of a
    // code 0.
    require_whole_output("vrpathreg", result);
    // Decoded before the judgement below, which searches these texts for markers and quotes them
    // in its message.
    result.output = decode_lossy(result.output);
    result.error_output = decode_lossy(result.error_output);
    if (!is_accepted(result.exit_code, rules.accepted)) refuse_failed_run(result, rules.markers, rules.failure_head);
    return result;
}

std::string failure_detail(const platform::ProcessResult& result) {
    // The mixed conditional yields a temporary string, which this reference keeps alive to the end
    // of the function. An error output of a single line break is not empty, so it is chosen and
    // the detail comes out empty.
    const std::string& said = !result.error_output.empty() ? result.error_output
                              : !result.output.empty()     ? result.output
                                                           : std::string("未知错误");
    return std::string(strip(said));
}

void refuse_failed_run(const platform::ProcessResult& result, ElevationMarkers markers, std::string_view head) {
    const std::string detail = failure_detail(result);
    // Tested first, so that missing rights keep their own type; `head` is not part of that
    // message.
    if (shows_missing_rights(detail, markers)) throw PermissionRefused(quoted_output(detail));
    throw ControllerDeploymentError(std::string(head) + quoted_output(detail));
}

const std::string& finddriver_answer(const platform::ProcessResult& result) {
    return result.output.empty() ? result.error_output : result.output;
}

std::optional<Path> registered_folder_in(std::string_view output) {
    const std::vector<std::string_view> lines = split_lines(output);
    // Read from the end, so a path in an earlier line is used only when no later line holds one.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::string_view text = trimmed(*line);
        const std::optional<std::size_t> start = drive_path_start(text);
        if (!start) continue;
        // Trimmed again because the first pass can leave blanks that stood inside the quotes:
        // `"C:\d\x "` becomes `C:\d\x ` and only here `C:\d\x`. Text before the drive letter, an
        // opening quote included, is cut off by the substr.
        Path folder = path_from(trimmed(text.substr(*start)));
        // Compared case-folded, so any capitals in the file name match:
        // `C:\d\x\Driver.VRDriverManifest` gives `C:\d\x`.
        if (casefold(file_name(folder)) == "driver.vrdrivermanifest") folder = folder.parent_path();
        return folder;
    }
    return std::nullopt;
}

}  // namespace kivrel
