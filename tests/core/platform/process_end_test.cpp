#include "platform/process_end.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/process.h"

namespace kivrel::platform {
namespace {

using namespace std::chrono_literals;

ProcessResult exit_past_stuck_thread(const std::string& ending, std::chrono::milliseconds time_limit) {
    return run_process({path_from(TEST_STUCK_EXIT), {ending}, time_limit});
}

#ifdef _WIN32
constexpr std::int64_t interrupted_code = 0xC000013A;  // STATUS_CONTROL_C_EXIT
#else
constexpr std::int64_t interrupted_code = -SIGINT;
#endif

TEST(ProcessEnd, EndsAtOncePastALibraryWhoseCleanUpWaitsForAStuckThread) {
    // A thread that holds the C streams, as one stuck writing to a full pipe does, keeps them from being flushed.
    for (const auto& [ending, code] :
         {std::pair{"code", std::int64_t{3}}, {"interrupt", interrupted_code}, {"held streams", std::int64_t{3}}}) {
        const ProcessResult result = exit_past_stuck_thread(ending, 20s);
        EXPECT_EQ(result.exit_code, code) << ending;
        EXPECT_EQ(result.error_output, "stuck worker\n") << ending;  // Written before the end, and kept.
    }
}

#ifdef _WIN32
// The C runtime's quick ending runs the libraries' detach code, and with it that clean-up.
TEST(ProcessEnd, TheCRuntimesOwnEndingWouldHangThere) {
    EXPECT_THROW(exit_past_stuck_thread("c-runtime", 5s), ProcessTimeout);
}
#endif

}  // namespace
}  // namespace kivrel::platform
