#include "platform/process.h"

#include <algorithm>

#include "platform/environment.h"
#include "platform/folder_fixture.h"
#include "platform/registry.h"

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace kivrel::platform {
namespace {

using namespace std::literals;

Path child() { return path_from(TEST_CHILD); }
using Process = InFolder;

TEST_F(Process, GetsEachArgumentAsItIsAndNoInput) {
    const Path program = at("子 程序.exe");
    files.copy(child(), program);
    const std::vector<std::string> words{"echo", "", "a b", R"(C:\a b\)", R"(say \"hi" & exit)", "$HOME %PATH%"};
    std::string echoed;
    for (const std::string& word : words) echoed += '<' + word + ">\n";
    EXPECT_THAT(run_process({program, words, 5min}), testing::FieldsAre(3, echoed, "read -1", false, false));
}

TEST_F(Process, MayFillBothPipes) {
    const ProcessResult result = run_process({child(), {"flood"}, 5min});
    EXPECT_EQ(result.output.size(), 300'000U);
    EXPECT_EQ(result.error_output.size(), 300'000U);
}

TEST_F(Process, GetsAllThatItWroteBeforeItEnded) {
    for (int run = 0; run < 5; ++run) {
        const ProcessResult result = run_process({child(), {"flood-large-pipes"}, 5min});
        ASSERT_EQ(result.output.size(), 900'071U);
        ASSERT_EQ(result.output.back(), '$');
        ASSERT_EQ(result.error_output.size(), 500'000U);
    }
}

TEST_F(Process, KeepsTheFirstMebibyteOfEachStream) {
    const ProcessResult result = run_process({child(), {"write-past-bound"}, 5min});
    EXPECT_EQ(result.output.size(), kept_output_limit);
    EXPECT_EQ(std::ranges::count(result.output, 'o'), kept_output_limit);
    EXPECT_EQ(result.error_output.size(), kept_output_limit);
    EXPECT_EQ(std::ranges::count(result.error_output, 'e'), kept_output_limit);
    EXPECT_TRUE(result.output_cut && result.error_output_cut);
}

TEST_F(Process, SaysWhichStreamItCut) {
    const std::size_t limit = kept_output_limit;
    struct Case {
        std::size_t output;
        std::size_t error_output;
        bool output_cut;
        bool error_output_cut;
    };
    for (const Case& each :
         {Case{limit, limit + 1, false, true}, Case{limit + 1, 0, true, false}, Case{0, limit, false, false}}) {
        const std::vector<std::string> sizes{std::to_string(each.output), std::to_string(each.error_output)};
        SCOPED_TRACE(sizes[0] + " " + sizes[1]);
        const ProcessResult result = run_process({child(), {"write", sizes[0], sizes[1]}, 5min});
        EXPECT_EQ(result.output.size(), std::min(each.output, limit));
        EXPECT_EQ(result.error_output.size(), std::min(each.error_output, limit));
        EXPECT_EQ(result.output_cut, each.output_cut);
        EXPECT_EQ(result.error_output_cut, each.error_output_cut);
        EXPECT_EQ(result.cut(), each.output_cut || each.error_output_cut);
    }
}

TEST_F(Process, IsEndedAtItsTimeLimit) { EXPECT_THROW(run_process({child(), {"hang"}, 50ms}), ProcessTimeout); }

// Where the address space can be capped, the run is held to 512 MiB: a sanitizer's own reservations exceed that.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KIVREL_CAPPED_MEMORY 1

/// Caps the address space at 512 MiB, runs a program that writes without end on `stream`, and ends as it timed out.
[[noreturn]] void write_forever_in_capped_memory(const std::string& stream) {
    constexpr rlim_t cap = rlim_t{512} << 20;
    const rlimit address_space{.rlim_cur = cap, .rlim_max = cap};
    setrlimit(RLIMIT_AS, &address_space);
    try {
        run_process({child(), {"write-forever", stream}, 1s});
    } catch (const ProcessTimeout& timeout) {
        std::cerr << timeout.what();
        std::_Exit(0);
    }
    std::_Exit(1);
}
#endif

TEST_F(Process, ThatWritesWithoutEndIsEndedAtItsTimeLimitInBoundedMemory) {
    for (const std::string stream : {"output", "error"}) {
#ifdef KIVREL_CAPPED_MEMORY
        EXPECT_EXIT(write_forever_in_capped_memory(stream), testing::ExitedWithCode(0), "timed out after 1 seconds")
            << stream;
#else
        EXPECT_THROW(run_process({child(), {"write-forever", stream}, 1s}), ProcessTimeout) << stream;
#endif
    }
}

TEST_F(Process, ThatCannotStartIsAnOsError) {
    EXPECT_THAT([] { run_process({"kivrel-no-such-program", {}, 5min}); },
                throws_os_error(std::errc::no_such_file_or_directory));
    EXPECT_THAT([] { run_process({child(), {"echo", "a\0b"s}, 5min}); }, throws_os_error(std::errc::invalid_argument));
}

TEST(Environment, TellsVariablesAndTheHomeFolder) {
    EXPECT_EQ(environment_variable("KIVREL_NOT_SET"), std::nullopt);
    const std::string home = environment_variable(is_windows() ? "USERPROFILE" : "HOME").value();
    EXPECT_EQ(expand_user(path_from("~/Steam")), path_from(home) / "Steam");
    EXPECT_EQ(expand_user(path_from("a/~")), path_from("a/~"));
}

TEST(Registry, GivesTextsAsStoredAndNothingElse) {
    const std::string key = R"(Software\KivrelTest)" + std::to_string(process_id());
    const auto read = [&](const char* name) { return registry_text(RegistryRoot::current_user, key, name); };
    EXPECT_EQ(read("Path"), std::nullopt);
    if (!is_windows()) return;

    const auto store = [&](const char* name, const char* type, const std::string& data) {
        run_process({"reg", {"add", "HKCU\\" + key, "/v", name, "/t", type, "/d", data, "/f"}, 5min});
    };
    const std::string long_path = "D:/游戏/" + std::string(400, 'x');
    store("Path", "REG_SZ", long_path);
    store("Reference", "REG_EXPAND_SZ", "%TEMP%");
    store("Number", "REG_DWORD", "7");
    EXPECT_EQ(read("Path"), long_path);
    EXPECT_EQ(read("Reference"), "%TEMP%");
    EXPECT_EQ(read("Number"), std::nullopt);
    run_process({"reg", {"delete", "HKCU\\" + key, "/f"}, 5min});
}

}  // namespace
}  // namespace kivrel::platform
