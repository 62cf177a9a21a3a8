// SteamVR's registry tool as a test's process runner: the registrations live in memory, and a run fails on cue.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/path.h"

namespace kivrel {

class FakeVrpathreg {
public:
    /// `once` fails one run; `lasting` that run and every later one.
    enum class Fault { once, lasting };

    struct State {
        /// The folders as the tool was given them, and as it prints them. A folder's driver name is its last
        /// component. What is printed is read from its drive letter on, so on Linux a tree lies below a folder
        /// named "C:" and the test runs in that folder's parent.
        std::vector<std::string> registrations;
        /// The arguments of each run, in order.
        std::vector<std::vector<std::string>> calls;
        /// Runs count from zero; a negative number fails none.
        int failing_call = -1;
        Fault fault = Fault::once;
        platform::ProcessResult failure{.exit_code = 5, .output = {}, .error_output = "vrpathreg failed\n"};
    };

    platform::ProcessRunner runner() const {
        return [state = state_](const platform::Command& command) { return answer(*state, command); };
    }

    State& state() const { return *state_; }

    void fail_call(int number, Fault fault = Fault::once) {
        state_->failing_call = number;
        state_->fault = fault;
    }

private:
    static std::string name_of(const std::string& folder) { return file_name(path_from(folder)); }

    static platform::ProcessResult answer(State& state, const platform::Command& command) {
        EXPECT_EQ(file_name(command.program), "vrpathreg.exe");
        EXPECT_EQ(command.time_limit, std::chrono::seconds{30});
        const auto number = static_cast<int>(state.calls.size());
        state.calls.push_back(command.arguments);
        const bool failing =
            state.failing_call >= 0 &&
            (number == state.failing_call || (state.fault == Fault::lasting && number > state.failing_call));
        if (failing) return state.failure;
        const std::string& operation = command.arguments.at(0);
        const std::string argument = command.arguments.size() > 1 ? command.arguments[1] : "";
        std::vector<std::string>& folders = state.registrations;
        const auto named = [&](const std::string& folder) { return name_of(folder) == argument; };
        if (operation == "finddriver") {
            const auto found = std::ranges::count_if(folders, named);
            if (found == 0) return {.exit_code = 1, .output = "Driver " + argument + " is not registered\n"};
            if (found > 1) return {.exit_code = 2, .output = "Driver " + argument + " is registered repeatedly\n"};
            return {.exit_code = 0,
                    .output = "Driver \"" + argument + "\" : \"" + *std::ranges::find_if(folders, named) + "\"\n"};
        }
        if (operation == "adddriver" && std::ranges::find(folders, argument) == folders.end()) {
            folders.push_back(argument);
        } else if (operation == "removedriver") {
            std::erase(folders, argument);
        } else if (operation == "removedriverswithname") {
            std::erase_if(folders, named);
        } else if (operation != "adddriver") {
            return {.exit_code = 3, .error_output = "Unknown operation " + operation + "\n"};
        }
        return {};
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kivrel
