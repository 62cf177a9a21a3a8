// Which programs are running, as Windows' "tasklist" tells.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace kivrel {

inline constexpr std::array<std::string_view, 3> steamvr_process_names{"vrserver.exe", "vrmonitor.exe",
                                                                       "vrcompositor.exe"};

struct ProcessState {
    bool running = false;
    /// Why it could not be told. Unless this is empty, `running` says nothing.
    std::string error;
};

/// Blocks for at most five seconds. Where tasklist cannot be started, fails, hangs or was cut, `error` says so.
ProcessState process_state(std::string_view image_name, const platform::ProcessRunner& run = platform::run_process);

/// Those of `steamvr_process_names` that run. One that cannot be looked up counts as not running, and off
/// Windows none is looked up. A listing that the run cut is refused with ControllerDeploymentError.
std::vector<std::string_view> running_steamvr_processes(const platform::ProcessRunner& run = platform::run_process);

/// Throws ControllerDeploymentError, naming them, unless `running` is empty: what changes SteamVR's driver folders
/// must wait until SteamVR has ended.
void refuse_running_steamvr(const std::vector<std::string>& running);

/// The same, for the programs that `running_steamvr_processes` finds through `run`.
void refuse_while_steamvr_runs(const platform::ProcessRunner& run);

}  // namespace kivrel
