// Another user, who may write the drivers folder as one opened to all users lets him, exchanges an operation's own
// folder with another driver's at one of its steps: what counts is that no file of the other driver goes. Linux only.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "presets/acting_files.h"
#include "support/errors.h"

namespace kivrel {

/// The other driver, in `drivers`, and the watcher that exchanges the operation's own folder with it.
struct OtherDriver {
    static constexpr int files = 3;

    Path drivers;
    /// How the operation's own folder is named, before its random suffix.
    std::string_view own_prefix;

    Path folder() const { return drivers / "otherdriver"; }

    void lay(platform::FileSystem& with) const {
        with.create_folders(folder());
        for (int file = 0; file < files; ++file)
            with.write(folder() / fmt::format("other-{}", file), "the other driver's");
    }

    /// Its files, in whichever folder of `drivers` they lie now.
    int files_found() const {
        int found = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drivers)) {
            if (entry.is_regular_file() && file_name(entry.path()).starts_with("other-"))
                found += platform::read_file(entry.path()) == "the other driver's" ? 1 : 0;
        }
        return found;
    }

    /// Runs `operation` with files that exchange its own folder, where it has one by then, with the other driver's
    /// at its change `step`; refused or undone, what counts is what it removed. False where it ended before that step.
    bool run_exchanging_at(int step, int& exchanges,
                           const std::function<void(platform::FileSystem&)>& operation) const {
        bool refused = false;
        return run_acting_at(
            step,
            [&] {
                const std::optional<Path> own = own_folder();
                if (own && renameat2(AT_FDCWD, own->c_str(), AT_FDCWD, folder().c_str(), RENAME_EXCHANGE) == 0)
                    ++exchanges;
            },
            operation, refused);
    }

    /// Runs `operation` once for each of its steps, laid out anew by `lay`, with the exchange at that step; each loss
    /// fails the test. The tally, for the log.
    std::string sweep(const std::function<void()>& lay,
                      const std::function<void(platform::FileSystem&)>& operation) const {
        int losses = 0;
        int exchanges = 0;
        int step = 0;
        for (;; ++step) {
            lay();
            this->lay(platform::local_files());
            if (!run_exchanging_at(step, exchanges, operation)) break;
            if (files_found() != files) {
                ++losses;
                ADD_FAILURE() << "exchanged at step " << step;
            }
        }
        return fmt::format("own folder exchanged at {} of {} steps: other driver's files lost in {}", exchanges, step,
                           losses);
    }

    /// Runs `operation` once for each of its steps up to the one that moves the driver `name` aside as `aside_name`,
    /// laid out anew by `lay`, with the other driver renamed at that step into the place of that driver, which is
    /// moved away beside it: the operation judged that one, and must move no other. Each loss, and each run that
    /// does not refuse, fails the test. The tally, for the log.
    std::string renaming_sweep(std::string_view name, std::string_view aside_name, const std::function<void()>& lay,
                               const std::function<void(platform::FileSystem&)>& operation) const {
        int losses = 0;
        int refusals = 0;
        int step = 0;
        const Path judged = drivers / path_from(name);
        for (;; ++step) {
            lay();
            this->lay(platform::local_files());
            bool refused = false;
            const bool reached = run_acting_at(
                step,
                [&] {
                    std::filesystem::rename(judged, drivers / "moved-away");
                    std::filesystem::rename(folder(), judged);
                },
                operation, refused,
                [&](ActingFiles::Change change, const Path& path) {
                    return change == ActingFiles::Change::replace && file_name(path) == aside_name;
                });
            if (!reached) break;
            refusals += refused ? 1 : 0;
            if (files_found() != files) {
                ++losses;
                ADD_FAILURE() << "renamed at step " << step << ": the other driver's files lost";
            }
            EXPECT_TRUE(refused) << "renamed at step " << step << ": the operation reported success";
        }
        return fmt::format("other driver renamed into the place of {} at {} steps: its files lost in {}, refused in {}",
                           name, step, losses, refusals);
    }

private:
    /// Runs `operation` with files that `act` at its change `step`, unless a change for which `last` holds came
    /// before; `refused` tells whether it threw. False where it ended before that step.
    static bool run_acting_at(int step, const std::function<void()>& act,
                              const std::function<void(platform::FileSystem&)>& operation, bool& refused,
                              const std::function<bool(ActingFiles::Change, const Path&)>& last = {}) {
        bool reached = false;
        bool past_last = false;
        ActingFiles acting([&](ActingFiles::Change change, const Path& path) {
            if (past_last) return;
            past_last = last && last(change, path);
            if (step-- != 0) return;
            reached = true;
            act();
        });
        try {
            operation(acting);
        } catch (const Error&) {
            refused = true;
        }
        return reached;
    }

    std::optional<Path> own_folder() const {
        for (const Path& entry : platform::list_folder(drivers)) {
            if (file_name(entry).starts_with(own_prefix)) return entry;
        }
        return std::nullopt;
    }
};

}  // namespace kivrel
