// SteamVR's registry tool as a test's process runner: the registrations live in memory, as the tool prints them,
// and a run fails on cue. The same runner answers "tasklist" with whatever the test says runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "support/path.h"

namespace kivrel {

class FakeVrpathreg {
public:
    /// `once` fails one run; `lasting` that run and every later one.
    enum class Fault { once, lasting };

    struct State {
        /// The registered folders, as the tool prints them. A folder's driver name is its last component.
        std::vector<std::string> registrations;
        /// The arguments of each run of vrpathreg, in order.
        std::vector<std::vector<std::string>> calls;
        /// The image names that "tasklist" finds running.
        std::vector<std::string> running;
        /// Changes to the registry are refused, as for a user without administrator rights; queries still answer.
        bool refuse_changes = false;
        /// Runs count from zero; a negative number fails none.
        int failing_call = -1;
        Fault fault = Fault::once;
        platform::ProcessResult failure{.exit_code = 5, .output = {}, .error_output = "vrpathreg failed\n"};
    };

    /// Copies share one registry, so a runner handed out stays live when the fake itself is replaced.
    platform::ProcessRunner runner() const {
        return [state = state_](const platform::Command& command) { return answer(*state, command); };
    }

    State& state() const { return *state_; }

    void fail_call(int number, Fault fault = Fault::once) {
        state_->failing_call = number;
        state_->fault = fault;
    }

    /// Whether the run that was to fail has come.
    bool has_failed() const {
        return state_->failing_call >= 0 && std::cmp_greater(state_->calls.size(), state_->failing_call);
    }

    void add(const Path& folder) const { state_->registrations.push_back(printed(path_text(folder))); }

    /// What the tool prints is read from its drive letter on. Off Windows a test's tree lies below a folder named
    /// "C:" and the test runs in that folder's parent, so the printed folder leads to the same place.
    static std::string printed(const std::string& folder) {
        if (platform::is_windows()) return folder;
        const std::size_t drive = folder.find("C:");
        return drive == std::string::npos ? folder : folder.substr(drive);
    }

private:
    static std::string name_of(const std::string& folder) { return file_name(path_from(folder)); }

    static platform::ProcessResult answer(State& state, const platform::Command& command) {
        if (file_name(command.program) == "tasklist") return listing(state, command.arguments.at(1));
        EXPECT_EQ(file_name(command.program), "vrpathreg.exe");
        EXPECT_EQ(command.time_limit, std::chrono::seconds{30});
        const auto number = static_cast<int>(state.calls.size());
        state.calls.push_back(command.arguments);
        const bool failing =
            state.failing_call >= 0 &&
            (number == state.failing_call || (state.fault == Fault::lasting && number > state.failing_call));
        if (failing) return state.failure;
        const std::string& operation = command.arguments.at(0);
        if (state.refuse_changes && operation != "finddriver") {
            return {.exit_code = 5, .error_output = "Access is denied.\n"};
        }
        const std::string argument = command.arguments.size() > 1 ? printed(command.arguments[1]) : "";
        std::vector<std::string>& folders = state.registrations;
        const auto named = [&](const std::string& folder) { return name_of(folder) == argument; };
        const auto same = [&](const std::string& folder) { return printed(folder) == argument; };
        if (operation == "finddriver") {
            const auto found = std::ranges::count_if(folders, named);
            if (found == 0) return {.exit_code = 1, .output = "Driver " + argument + " is not registered\n"};
            if (found > 1) return {.exit_code = 2, .output = "Driver " + argument + " is registered repeatedly\n"};
            return {
                .exit_code = 0,
                .output = "Driver \"" + argument + "\" : \"" + printed(*std::ranges::find_if(folders, named)) + "\"\n"};
        }
        if (operation == "adddriver") {
            if (std::ranges::none_of(folders, same)) folders.push_back(argument);
        } else if (operation == "removedriver") {
            std::erase_if(folders, same);
        } else if (operation == "removedriverswithname") {
            std::erase_if(folders, named);
        } else {
            return {.exit_code = 3, .error_output = "Unknown operation " + operation + "\n"};
        }
        return {};
    }

    static platform::ProcessResult listing(const State& state, const std::string& filter) {
        for (const std::string& image : state.running) {
            if (filter.ends_with(image)) return {.output = "\"" + image + "\",\"42\",\"Console\",\"1\",\"1,000 K\"\n"};
        }
        return {.output = "INFO: No tasks are running which match the specified criteria.\n"};
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kivrel
