/*
 * Checks how running programs are detected through the Windows tasklist tool. A fake runner takes
 * the place of the process call to play a hang, an odd exit code and a listing that was cut, and
 * one test runs the real tool. Elsewhere than on Windows the SteamVR query must give an empty list
 * without running anything.
 */
#include "presets/steam/processes.h"

#include <gmock/gmock.h>

#include "platform/environment.h"
#include "presets/deployment_error.h"

namespace kivrel {
namespace {

using platform::Command;
using platform::ProcessResult;

TEST(ProcessState, IsUnknownWhenTheToolHangs) {
    const ProcessState state = process_state("Game.exe", [](const Command& command) -> ProcessResult {
        EXPECT_EQ(command.time_limit, std::chrono::seconds{5});
        throw platform::ProcessTimeout(command);
    });
    EXPECT_FALSE(state.running);
    EXPECT_THAT(state.error, testing::StartsWith("无法检测 Game.exe 是否运行: "));
}

TEST(ProcessState, FindsThisProgramOnWindows) {
    if (!platform::is_windows()) GTEST_SKIP();
    // Finding nothing is an answer, not a failure, so the error stays empty.
    EXPECT_THAT(process_state("no such game.exe"), testing::FieldsAre(false, ""));
    const Command list_all{.program = "tasklist", .time_limit = std::chrono::seconds{60}};
    if (platform::run_process(list_all).output.empty()) GTEST_SKIP() << "Wine 8's tasklist lists nothing";
    EXPECT_THAT(process_state("presets_tests.exe"), testing::FieldsAre(true, ""));
}

TEST(RunningSteamVrProcesses, GoByTheOutputAloneAndOnlyOnWindows) {
    const auto running = running_steamvr_processes([](const Command& command) -> ProcessResult {
        EXPECT_TRUE(platform::is_windows());
        // Each program has a query of its own. This one times out, so vrmonitor.exe is left out
        // although the other queries' output contains it.
        if (command.arguments.at(1) == "IMAGENAME eq vrmonitor.exe") throw platform::ProcessTimeout(command);
        // The exit code of 1 must not matter, nor the letter case; the result follows the order of
        // the queries, not that of this text.
        return {.exit_code = 1, .output = "VRCompositor.exe vrmonitor.exe VRSERVER.EXE"};
    });
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(running, (platform::is_windows() ? Names{"vrserver.exe", "vrcompositor.exe"} : Names{}));
}

TEST(RunningSteamVrProcesses, RefuseAListingThatWasCut) {
    // The kept part does name vrserver.exe, but a cut listing may lack others, so it has to be
    // refused as a whole.
    const auto cut = [](const Command&) { return ProcessResult{.output = "vrserver.exe", .output_cut = true}; };
    if (!platform::is_windows()) {
        EXPECT_TRUE(running_steamvr_processes(cut).empty());
        return;
    }
    EXPECT_THAT([&] { running_steamvr_processes(cut); },
                testing::ThrowsMessage<ControllerDeploymentError>("tasklist 的输出超过 1 MiB 上限，无法完整读取"));
}

}  // namespace
}  // namespace kivrel
