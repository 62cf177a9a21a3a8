// SteamVR's registry of driver folders, which is read and changed only through SteamVR's own tool. Each caller
// words and judges a run by its own rules; the tool is started, its output read and its failures told apart here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/path.h"

namespace kivrel {

/// A run that outlasts this is killed.
inline constexpr std::chrono::seconds vrpathreg_time_limit{30};

/// What "finddriver" ends with, for a driver name.
enum class FindDriverCode : std::int64_t { registered_once = 0, not_registered = 1, registered_repeatedly = 2 };

/// Which texts in a failed run's output mean that administrator rights are missing.
enum class ElevationMarkers {
    /// With "unable to read path registry", which a reader of the registry meets.
    all,
    /// For a change to the registry, where that text alone does not mean missing rights.
    without_registry_read,
};

/// Which exit codes come back to the caller instead of refusing.
enum class AcceptedCodes { any, success, success_or_query };

/// How one caller judges a run, and words its refusals.
struct VrpathregRules {
    AcceptedCodes accepted = AcceptedCodes::success;
    ElevationMarkers markers = ElevationMarkers::all;
    /// A refused exit code raises this followed by the detail, unless the detail shows missing rights.
    std::string failure_head;
    /// With a value, a failure to start other than missing rights, and the time-out, raise this followed by the
    /// error's text, with the error nested. Without, they pass as they are: OsError and ProcessTimeout.
    std::optional<std::string> start_failure_head;
};

/// The tool of one SteamVR installation.
class Vrpathreg {
public:
    /// `run` is platform::run_process, or a test's stand-in.
    explicit Vrpathreg(Path steamvr_root, platform::ProcessRunner run = platform::run_process);

    const Path& steamvr_root() const { return steamvr_root_; }
    /// It is not looked for: every accepted SteamVR folder holds it.
    Path program() const;

    /// Runs `operation`, with `argument` when there is one, without a console window and for at most
    /// `vrpathreg_time_limit`. The texts are valid UTF-8. An answer that the run cut is refused whatever its exit
    /// code (`require_whole_output`); an exit code that `rules` refuse raises PermissionRefused or
    /// ControllerDeploymentError (`refuse_failed_run`).
    platform::ProcessResult run(std::string_view operation, std::optional<std::string> argument,
                                const VrpathregRules& rules) const;

private:
    Path steamvr_root_;
    platform::ProcessRunner run_;
};

/// Of a failed run: the error output, else the output, else "未知错误", trimmed. A blank error output still
/// counts as the one said.
std::string failure_detail(const platform::ProcessResult& result);

/// Throws PermissionRefused with the detail when its case-folded form holds one of `markers`, else
/// ControllerDeploymentError with `head` followed by the detail. The whole detail is searched; the message quotes
/// its start (`quoted_output`).
[[noreturn]] void refuse_failed_run(const platform::ProcessResult& result, ElevationMarkers markers,
                                    std::string_view head);

/// What "finddriver" said where it names a folder: its output, or its error output when the output is empty.
const std::string& finddriver_answer(const platform::ProcessResult& result);

/// The driver folder that the last line holding a drive-letter path names, taken as it stands; a path to the
/// driver's manifest gives its folder. Nothing when no line holds one. Callers word that refusal themselves.
std::optional<Path> registered_folder_in(std::string_view output);

}  // namespace kivrel
