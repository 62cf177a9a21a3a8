#include "presets/steam/processes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

#include "platform/environment.h"
#include "presets/deployment_error.h"
#include "presets/program_output.h"
#include "support/text.h"

namespace kivrel {
namespace {

platform::Command tasklist_for(std::string_view image_name) {
    return {.program = "tasklist",
            .arguments = {"/FI", fmt::format("IMAGENAME eq {}", image_name), "/FO", "CSV", "/NH"},
            .time_limit = std::chrono::seconds{5}};
}

// The notice that nothing matched is in the user's language, so only the name itself is looked for.
bool lists(const platform::ProcessResult& listing, std::string_view image_name) {
    return casefold(listing.output).find(casefold(image_name)) != std::string::npos;
}

std::string complaint_of(const platform::ProcessResult& listing) {
    const std::string& said = listing.error_output.empty() ? listing.output : listing.error_output;
    return said.empty() ? "tasklist 返回失败" : quoted_output(decode_lossy(said));
}

/// Nothing when tasklist cannot be started or outlasts its limit.
std::optional<platform::ProcessResult> listing_for(std::string_view image_name, const platform::ProcessRunner& run) {
    try {
        return run(tasklist_for(image_name));
    } catch (const Error&) {
        return std::nullopt;
    }
}

ProcessState unknown_state(std::string_view image_name, std::string_view reason) {
    return {.running = false, .error = fmt::format("无法检测 {} 是否运行: {}", image_name, reason)};
}

}  // namespace

ProcessState process_state(std::string_view image_name, const platform::ProcessRunner& run) {
    try {
        const platform::ProcessResult listing = run(tasklist_for(image_name));
        require_whole_output("tasklist", listing);
        if (listing.exit_code != 0) return unknown_state(image_name, complaint_of(listing));
        return {.running = lists(listing, image_name), .error = {}};
    } catch (const Error& error) {
        return unknown_state(image_name, error.message());
    }
}

std::vector<std::string_view> running_steamvr_processes(const platform::ProcessRunner& run) {
    std::vector<std::string_view> running;
    if (!platform::is_windows()) return running;
    for (const std::string_view name : steamvr_process_names) {
        // A missing or hanging tool must not keep the user from repairing the driver; a listing that names the
        // process past the bound would let a repair run beside SteamVR.
        const std::optional<platform::ProcessResult> listing = listing_for(name, run);
        if (!listing) continue;
        require_whole_output("tasklist", *listing);
        if (lists(*listing, name)) running.push_back(name);
    }
    return running;
}

void refuse_running_steamvr(const std::vector<std::string>& running) {
    if (running.empty()) return;
    throw ControllerDeploymentError(fmt::format("SteamVR 正在运行，请完全退出后重试: {}", fmt::join(running, ", ")));
}

void refuse_while_steamvr_runs(const platform::ProcessRunner& run) {
    const std::vector<std::string_view> running = running_steamvr_processes(run);
    refuse_running_steamvr({running.begin(), running.end()});
}

}  // namespace kivrel
