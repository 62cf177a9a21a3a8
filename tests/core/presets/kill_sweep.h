// Killing a child process just before its Nth file operation or vrpathreg run, as a user's machine may lose power or
// a task manager end the program, and what the next run must make of what it left. Linux only: it forks.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/files.h"
#include "presets/driver/fake_vrpathreg.h"
#include "support/json_reader.h"

namespace kivrel {

enum class KillSeam { file_operation, vrpathreg_run };

/// Real files, until the process dies at the operation it is told.
class KillingFiles : public platform::FileSystem {
public:
    explicit KillingFiles(int kill_at) : left_(kill_at) {}

    void write(const Path& path, std::string_view bytes) override { tick().FileSystem::write(path, bytes); }
    void copy(const Path& source, const Path& path) override { tick().FileSystem::copy(source, path); }
    void replace(const Path& source, const Path& path) override { tick().FileSystem::replace(source, path); }
    void remove(const Path& path) override { tick().FileSystem::remove(path); }
    bool create_folder(const Path& path) override { return tick().FileSystem::create_folder(path); }
    void clear_readonly(const Path& path) override { tick().FileSystem::clear_readonly(path); }

private:
    KillingFiles& tick() {
        if (left_-- == 0) kill(getpid(), SIGKILL);
        return *this;
    }

    int left_;
};

/// What a child's work is handed: its files, and a runner for vrpathreg that answers from the shared registry.
using KilledWork = std::function<void(platform::FileSystem&, const platform::ProcessRunner&)>;

/// Runs `work` in a child killed just before its `kill_at`th operation of `seam`; the registry ends as the child
/// left it. `fail_first` names a vrpathreg operation whose first run fails, to drive the work into its undo. True
/// when the kill came before the work ended.
inline bool run_killed(FakeVrpathreg& registry, const Path& registry_file, KillSeam seam, int kill_at,
                       const KilledWork& work, std::string_view fail_first = {}) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        KillingFiles killing(seam == KillSeam::file_operation ? kill_at : -1);
        platform::FileSystem& files =
            seam == KillSeam::file_operation ? static_cast<platform::FileSystem&>(killing) : platform::local_files();
        int runs_left = seam == KillSeam::vrpathreg_run ? kill_at : -1;
        bool failed = false;
        const platform::ProcessRunner inner = registry.runner();
        const platform::ProcessRunner runner = [&](const platform::Command& command) {
            if (file_name(command.program) == "vrpathreg.exe" && runs_left-- == 0) kill(getpid(), SIGKILL);
            if (!failed && !fail_first.empty() && command.arguments.at(0) == fail_first) {
                failed = true;
                return registry.state().failure;
            }
            platform::ProcessResult result = inner(command);
            std::ofstream saved(registry_file, std::ios::trunc);
            for (const std::string& folder : registry.state().registrations) saved << folder << '\n';
            return result;
        };
        try {
            work(files, runner);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream saved(registry_file);
    if (saved) {
        registry.state().registrations.clear();
        for (std::string line; std::getline(saved, line);) registry.state().registrations.push_back(line);
    }
    platform::succeeds([&] { platform::local_files().remove(registry_file); });
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

/// How the kill points of a sweep ended, by what went wrong; "sound" where nothing did.
struct KillTally {
    std::map<std::string, int> counts;
    int points = 0;

    void count(const std::vector<std::string>& faults) {
        ++points;
        if (faults.empty()) ++counts["sound"];
        for (const std::string& fault : faults) ++counts[fault];
    }

    std::string text() const {
        std::string shown = std::to_string(points) + " kill points:";
        for (const auto& [kind, number] : counts) shown += " " + kind + " " + std::to_string(number) + ";";
        return shown;
    }
};

/// A sweep over every kill point of an operation, first on its way, then in its undo, which the first "adddriver"
/// run's failure starts.
struct KillSweep {
    FakeVrpathreg& registry;
    /// Where the child leaves the registry.
    Path registry_file;
    /// Lays the tree and the registry out anew.
    std::function<void()> lay;
    KilledWork work;
    /// What went wrong once the next runs were made, as the user would see it.
    std::function<std::vector<std::string>()> faults;
};

/// Each fault fails the test, with where the kill came.
inline KillTally sweep_kills(const KillSweep& sweep) {
    KillTally tally;
    for (const std::string_view fail_first : {"", "adddriver"}) {
        for (const KillSeam seam : {KillSeam::file_operation, KillSeam::vrpathreg_run}) {
            for (int point = 0;; ++point) {
                sweep.lay();
                if (!run_killed(sweep.registry, sweep.registry_file, seam, point, sweep.work, fail_first)) break;
                const std::vector<std::string> found = sweep.faults();
                for (const std::string& fault : found) {
                    ADD_FAILURE() << (seam == KillSeam::file_operation ? "file operation " : "vrpathreg run ") << point
                                  << (fail_first.empty() ? "" : " of the undo") << ": " << fault;
                }
                tally.count(found);
            }
        }
    }
    return tally;
}

/// Whether the driver's input profile binds the game to a binding file that is there.
inline bool binds(const Path& driver, std::string_view profile_name, std::string_view app_key) {
    const Path input = driver / "resources" / "input";
    Json profile;
    platform::succeeds(
        [&] { profile = parse_json(platform::read_file(input / path_from(profile_name)), JsonDialect::python); });
    const JsonArray* defaults = profile.get("default_bindings").if_array();
    return defaults && std::ranges::any_of(*defaults, [&](const Json& entry) {
               return entry.get("app_key") == Json(app_key) &&
                      platform::is_file(input / path_from(entry.text_of("binding_url")));
           });
}

/// What a killed operation may have left below `tree` that no live one holds: folders of ours whose name begins with
/// ".kivrels-", and temporary files, except inside the folder that a refusal names.
inline std::vector<Path> leftovers(const Path& tree, const std::string& refusal) {
    std::vector<Path> found;
    for (auto entry = std::filesystem::recursive_directory_iterator(tree);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        const std::string name = file_name(entry->path());
        const bool ours = entry->is_directory() && name.starts_with(".kivrels-");
        if (ours) entry.disable_recursion_pending();
        if ((ours || name.ends_with(".tmp")) && refusal.find(path_text(entry->path())) == std::string::npos)
            found.push_back(entry->path());
    }
    return found;
}

}  // namespace kivrel
