// The programs that a conversion runs, as a test plays them: "vrpathreg" keeps its registrations here, as the
// tool prints them, so that a rollback's re-registration compares equal; and "tasklist" lists whatever the test
// says runs. A run of vrpathreg can be made to fail on cue.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "support/path.h"

namespace kivrel {

class SteamVrProcesses {
public:
    /// The registered folders, as the tool prints them.
    std::vector<std::string> folders;
    /// What "tasklist" finds running.
    std::vector<std::string> running;
    /// Changes to the registry are refused, as for a user without administrator rights.
    bool refuse_changes = false;
    /// Every run of vrpathreg: its arguments.
    std::vector<std::vector<std::string>> calls;

    /// The run of that number, counted from zero, fails; with `lasting`, every later one too.
    void fail_from(std::size_t call, bool lasting, std::string error_output = "vrpathreg broke") {
        failing_ = call;
        lasting_ = lasting;
        failure_ = std::move(error_output);
    }
    bool has_failed() const { return calls.size() > failing_; }

    platform::ProcessRunner runner() {
        return [this](const platform::Command& command) { return run(command); };
    }

    void add(const Path& folder) { folders.push_back(printed(path_text(folder))); }

    /// Off Windows the tool's paths lie below a folder named "C:", and the tool names them from there on, so that
    /// they have the drive letter that a reader expects and lead to the same place from the test's working folder.
    static std::string printed(const std::string& folder) {
        if (platform::is_windows()) return folder;
        const std::size_t drive = folder.find("C:");
        return drive == std::string::npos ? folder : folder.substr(drive);
    }

private:
    platform::ProcessResult run(const platform::Command& command) {
        if (file_name(command.program) == "tasklist") return listing(command.arguments.at(1));
        calls.push_back(command.arguments);
        const std::size_t number = calls.size() - 1;
        if (number == failing_ || (lasting_ && number > failing_)) return {.exit_code = 5, .error_output = failure_};
        const std::string& operation = command.arguments.at(0);
        if (refuse_changes && operation != "finddriver") return {.exit_code = 5, .error_output = "Access is denied.\n"};
        const std::string argument = command.arguments.size() > 1 ? printed(command.arguments[1]) : "";
        if (operation == "finddriver") return find(argument);
        if (operation == "adddriver" && std::ranges::find(folders, argument) == folders.end())
            folders.push_back(argument);
        if (operation == "removedriver") std::erase(folders, argument);
        if (operation == "removedriverswithname")
            std::erase_if(folders, [&](const auto& folder) { return name_of(folder) == argument; });
        return {};
    }

    platform::ProcessResult find(const std::string& name) const {
        std::vector<std::string> found;
        std::ranges::copy_if(folders, std::back_inserter(found),
                             [&](const auto& folder) { return name_of(folder) == name; });
        if (found.empty()) return {.exit_code = 1, .output = "Driver " + name + " is not registered\n"};
        if (found.size() > 1) return {.exit_code = 2, .output = "Driver " + name + " is registered twice\n"};
        return {.exit_code = 0, .output = "Driver \"" + name + "\" : \"" + found.front() + "\"\n"};
    }

    platform::ProcessResult listing(const std::string& filter) const {
        for (const std::string& image : running) {
            if (filter.ends_with(image)) return {.output = "\"" + image + "\",\"42\",\"Console\",\"1\",\"1,000 K\"\n"};
        }
        return {.output = "INFO: No tasks are running which match the specified criteria.\n"};
    }

    static std::string name_of(const std::string& folder) {
        const std::size_t slash = folder.find_last_of("/\\");
        return slash == std::string::npos ? folder : folder.substr(slash + 1);
    }

    std::size_t failing_ = static_cast<std::size_t>(-1);
    bool lasting_ = false;
    std::string failure_;
};

}  // namespace kivrel
