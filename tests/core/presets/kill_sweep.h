// Killing a child process just before its Nth file operation or vrpathreg run, as a user's machine may lose power or
// a task manager end the program, and what the next run must make of what it left. Linux only: it forks.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/held_folder.h"
#include "presets/driver/fake_vrpathreg.h"
#include "support/json_reader.h"

namespace kivrel {

enum class KillSeam { file_operation, vrpathreg_run };

/// Real files, until the process dies at the operation it is told, or does there what it is told instead, the changes
/// made through a held folder included. A write or a copy is two points: before it, and while it runs, when its file
/// is there and still empty.
class KillingFiles : public platform::FileSystem {
public:
    /// The first replacement of a file named `failing_name`, if given, fails on a full disk.
    explicit KillingFiles(
        int kill_at, std::string_view failing_name = {},
        std::function<void()> at_point = [] { kill(getpid(), SIGKILL); })
        : left_(kill_at), failing_name_(failing_name), at_point_(std::move(at_point)) {}

    void write(const Path& path, std::string_view bytes) override { tick().begun(path).FileSystem::write(path, bytes); }
    void copy(const Path& source, const Path& path) override { tick().begun(path).FileSystem::copy(source, path); }
    void replace(const Path& source, const Path& path) override {
        tick();
        if (!failing_name_.empty() && file_name(path) == failing_name_) {
            failing_name_.clear();
            throw OsError(std::errc::no_space_on_device, path);
        }
        FileSystem::replace(source, path);
    }
    void remove(const Path& path) override { tick().FileSystem::remove(path); }
    bool create_folder(const Path& path) override { return tick().FileSystem::create_folder(path); }
    void clear_readonly(const Path& path) override { tick().FileSystem::clear_readonly(path); }
    void write_in(const platform::HeldFolder& folder, std::string_view name, std::string_view bytes) override {
        if (left_-- == 0) {
            folder.write_new(name, "");
            at_point_();
        }
        tick().FileSystem::write_in(folder, name, bytes);
    }
    void replace_in(const platform::HeldFolder& folder, std::string_view name, const platform::HeldFolder& into,
                    std::string_view new_name) override {
        tick().FileSystem::replace_in(folder, name, into, new_name);
    }
    void remove_in(const platform::HeldFolder& folder, std::string_view name) override {
        tick().FileSystem::remove_in(folder, name);
    }
    void create_folder_in(const platform::HeldFolder& folder, std::string_view name,
                          platform::NewFolder access) override {
        tick().FileSystem::create_folder_in(folder, name, access);
    }

    void copy_in(const platform::HeldFolder& folder, std::string_view name,
                 const platform::FileContent& content) override {
        if (left_-- == 0) {
            folder.write_new(name, "");
            at_point_();
            folder.remove(name);  // A paused work goes on to make the file new.
        }
        tick().FileSystem::copy_in(folder, name, content);
    }
    void write_like(const Path& path, const platform::FileContent& content) override {
        tick();
        if (left_-- == 0) {
            FileSystem::write(path, "");
            at_point_();
            FileSystem::remove(path);
        }
        FileSystem::write_like(path, content);
    }
    void clear_readonly_in(const platform::HeldFolder& folder, std::string_view name) override {
        tick().FileSystem::clear_readonly_in(folder, name);
    }

private:
    KillingFiles& tick() {
        if (left_-- == 0) at_point_();
        return *this;
    }

    KillingFiles& begun(const Path& path) {
        if (left_-- == 0) {
            FileSystem::write(path, "");
            at_point_();
        }
        return *this;
    }

    int left_;
    std::string failing_name_;
    std::function<void()> at_point_;
};

/// What a child's work is handed: its files, and a runner for vrpathreg that answers from the shared registry.
using KilledWork = std::function<void(platform::FileSystem&, const platform::ProcessRunner&)>;

/// What drives a work into its undo: the first run of a vrpathreg operation fails, or the first replacement of a
/// file of that name.
struct UndoCause {
    std::string_view vrpathreg_operation;
    std::string_view replaced_file;
};

/// A runner for vrpathreg that answers from `registry` and saves it to `registry_file` after each run, for the
/// parent of the child that uses it.
inline platform::ProcessRunner saving_runner(FakeVrpathreg& registry, const Path& registry_file) {
    return [&registry, registry_file, inner = registry.runner()](const platform::Command& command) {
        platform::ProcessResult result = inner(command);
        std::ofstream saved(registry_file, std::ios::trunc);
        for (const std::string& folder : registry.state().registrations) saved << folder << '\n';
        return result;
    };
}

/// Takes the registry as a child left it in `registry_file`, which goes.
inline void load_registry(FakeVrpathreg& registry, const Path& registry_file) {
    std::ifstream saved(registry_file);
    if (saved) {
        registry.state().registrations.clear();
        for (std::string line; std::getline(saved, line);) registry.state().registrations.push_back(line);
    }
    platform::succeeds([&] { platform::local_files().remove(registry_file); });
}

/// Runs `work` in a child killed just before its `kill_at`th operation of `seam`; the registry ends as the child
/// left it. True when the kill came before the work ended.
inline bool run_killed(FakeVrpathreg& registry, const Path& registry_file, KillSeam seam, int kill_at,
                       const KilledWork& work, const UndoCause& undo = {}) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const std::string_view fail_first = undo.vrpathreg_operation;
        KillingFiles files(seam == KillSeam::file_operation ? kill_at : -1, undo.replaced_file);
        int runs_left = seam == KillSeam::vrpathreg_run ? kill_at : -1;
        bool failed = false;
        const platform::ProcessRunner inner = saving_runner(registry, registry_file);
        const platform::ProcessRunner runner = [&](const platform::Command& command) {
            if (file_name(command.program) == "vrpathreg.exe" && runs_left-- == 0) kill(getpid(), SIGKILL);
            if (!failed && !fail_first.empty() && command.arguments.at(0) == fail_first) {
                failed = true;
                return registry.state().failure;
            }
            return inner(command);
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
    load_registry(registry, registry_file);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

/// The exit code of `work` run in a child as the user "nobody", who owns nothing of the test's; 2 where the child
/// could not become that user, -1 where it did not exit.
inline int exit_code_as_another_user(const std::function<int()>& work) {
    constexpr unsigned nobody = 65534;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
        _exit(work());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// A run of its own, in a child: as `user` (0 for the test's own), and with the tree on a read-only file system of
/// its own mount namespace where asked.
struct ChildRun {
    unsigned user = 0;
    bool read_only_tree = false;
};

/// What `work` reports in a child run as `run` asks; "hung" where it has not ended within 20 s, which a wait of its
/// full 30 s for a lock is too, and "no namespace" where the machine cannot give it a read-only tree.
inline std::string reported_in_child(const Path& tree, const ChildRun& run, const std::function<std::string()>& work) {
    std::array<int, 2> report{};
    if (pipe(report.data()) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const auto say = [&](std::string_view text) {
            if (write(report[1], text.data(), text.size()) < 0) _exit(3);
            _exit(0);
        };
        alarm(20);
        if (run.read_only_tree &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(tree.c_str(), tree.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             mount(nullptr, tree.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)) {
            say("no namespace");
        }
        if (run.user != 0 && (setgid(run.user) != 0 || setuid(run.user) != 0)) say("no user");
        try {
            say(work());
        } catch (const Error& error) {
            say(error.message());
        } catch (...) {
            say("not an error of ours");
        }
    }
    close(report[1]);
    std::string reported;
    std::array<char, 4096> buffer{};
    for (ssize_t count = 0; (count = read(report[0], buffer.data(), buffer.size())) > 0;)
        reported.append(buffer.data(), count);
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "hung" : reported;
}

/// A work run in a child that stops just before its `pause_at`th file operation, holding all that it holds by then,
/// until it is let go on. Another run can meanwhile be made beside it; the registry ends as the child left it.
class PausedChild {
public:
    PausedChild(FakeVrpathreg& registry, Path registry_file, int pause_at, const KilledWork& work)
        : registry_(registry), registry_file_(std::move(registry_file)) {
        if (pipe(paused_.data()) != 0 || pipe(resumed_.data()) != 0) throw std::runtime_error("no pipe");
        std::fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            KillingFiles files(pause_at, {}, [&] {
                char signal = 'p';
                if (write(paused_[1], &signal, 1) != 1 || read(resumed_[0], &signal, 1) != 1) _exit(2);
            });
            try {
                work(files, saving_runner(registry_, registry_file_));
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        close(paused_[1]);
        close(resumed_[0]);
        char signal = 0;
        reached_ = read(paused_[0], &signal, 1) == 1;
    }
    PausedChild(const PausedChild&) = delete;
    PausedChild& operator=(const PausedChild&) = delete;
    ~PausedChild() {
        if (child_ > 0) finish();
    }

    /// Whether the work came to the point; if not, it has ended already.
    bool reached() const { return reached_; }

    /// Lets the work go on and waits for its end: true when it succeeded.
    bool finish() {
        const char signal = 'r';
        if (reached_ && write(resumed_[1], &signal, 1) != 1) ADD_FAILURE() << "the paused child is gone";
        close(resumed_[1]);
        close(paused_[0]);
        int status = 0;
        waitpid(child_, &status, 0);
        child_ = 0;
        load_registry(registry_, registry_file_);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    FakeVrpathreg& registry_;
    Path registry_file_;
    std::array<int, 2> paused_{};
    std::array<int, 2> resumed_{};
    pid_t child_ = 0;
    bool reached_ = false;
};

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

/// A sweep over every kill point of an operation, first on its way, then in its undo.
struct KillSweep {
    FakeVrpathreg& registry;
    /// Where the child leaves the registry.
    Path registry_file;
    /// Lays the tree and the registry out anew.
    std::function<void()> lay;
    KilledWork work;
    /// What went wrong once the next runs were made, as the user would see it.
    std::function<std::vector<std::string>()> faults;
    UndoCause undo = {.vrpathreg_operation = "adddriver"};
};

/// Each fault fails the test, with where the kill came.
inline KillTally sweep_kills(const KillSweep& sweep) {
    KillTally tally;
    for (const bool undoing : {false, true}) {
        for (const KillSeam seam : {KillSeam::file_operation, KillSeam::vrpathreg_run}) {
            for (int point = 0;; ++point) {
                sweep.lay();
                if (!run_killed(sweep.registry, sweep.registry_file, seam, point, sweep.work,
                                undoing ? sweep.undo : UndoCause{}))
                    break;
                const std::vector<std::string> found = sweep.faults();
                for (const std::string& fault : found) {
                    ADD_FAILURE() << (seam == KillSeam::file_operation ? "file operation " : "vrpathreg run ") << point
                                  << (undoing ? " of the undo" : "") << ": " << fault;
                }
                tally.count(found);
            }
        }
    }
    return tally;
}

/// The file's bytes; none where it cannot be read.
inline std::string readable(const Path& path) {
    std::string bytes;
    platform::succeeds([&] { bytes = platform::read_file(path); });
    return bytes;
}

/// The file's JSON; null where it cannot be read or parsed.
inline Json json_or_null(const Path& path) {
    try {
        return parse_json(platform::read_file(path), JsonDialect::python);
    } catch (const Error&) {
        return {};
    }
}

/// Whether the driver's input profile binds the game to a binding file that is there.
inline bool binds(const Path& driver, std::string_view profile_name, std::string_view app_key) {
    const Path input = driver / "resources" / "input";
    const Json profile = json_or_null(input / path_from(profile_name));
    const JsonArray* defaults = profile.get("default_bindings").if_array();
    return defaults && std::ranges::any_of(*defaults, [&](const Json& entry) {
               return entry.get("app_key") == Json(app_key) &&
                      platform::is_file(input / path_from(entry.text_of("binding_url")));
           });
}

/// What a killed operation may have left below `tree` that no live one holds: folders of ours whose name begins with
/// ".kivrels-", and temporary files, except inside the folder that a refusal names; and backups that hold nothing,
/// as none of the files backed up here is empty.
inline std::vector<Path> leftovers(const Path& tree, const std::string& refusal) {
    std::vector<Path> found;
    for (auto entry = std::filesystem::recursive_directory_iterator(tree);
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        const std::string name = file_name(entry->path());
        const bool ours = entry->is_directory() && name.starts_with(".kivrels-");
        if (ours) entry.disable_recursion_pending();
        const bool empty_backup =
            entry->is_regular_file() && name.find(".bak.") != std::string::npos && entry->file_size() == 0;
        if ((ours || name.ends_with(".tmp") || empty_backup) &&
            refusal.find(path_text(entry->path())) == std::string::npos)
            found.push_back(entry->path());
    }
    return found;
}

/// The faults that the next runs' outcome shows beside the bindings: a refusal, unless it names a kept folder whose
/// name begins with `kept_prefix` (given); a driver left unregistered without such a refusal; and whatever a killed run
/// left below `tree`.
inline std::vector<std::string> outcome_faults(const Path& tree, const std::string& refusal, bool registered,
                                               std::string_view kept_prefix = {}) {
    std::vector<std::string> found;
    const bool names_kept_folder = !kept_prefix.empty() && refusal.find(kept_prefix) != std::string::npos;
    if (!refusal.empty() && !names_kept_folder) found.push_back("refused: " + refusal.substr(0, 60));
    if (!registered && !names_kept_folder) found.emplace_back("unregistered");
    if (!leftovers(tree, refusal).empty()) found.emplace_back("left behind");
    return found;
}

}  // namespace kivrel
