// Running a program to its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

struct Command {
    /// A bare name is looked for where the system looks for programs.
    Path program;
    /// Each arrives as one argument, whatever it holds: there is no shell.
    std::vector<std::string> arguments;
    std::chrono::milliseconds time_limit;
};

/// How much of each stream a run keeps: the first bytes that the program wrote there, up to this many. The rest is
/// read and dropped, so that a program that writes without end costs no more memory than this and is still ended at
/// its time limit.
inline constexpr std::size_t kept_output_limit = std::size_t{1} << 20;

/// The texts are the program's bytes, on Windows converted from the system's code page to UTF-8. Line ends are "\n".
struct ProcessResult {
    /// Minus the signal's number for a program that a signal ended.
    std::int64_t exit_code = 0;
    std::string output;
    std::string error_output;
    /// The program wrote more than `kept_output_limit` bytes there, so the text is only the start of what it said:
    /// whatever the text seems to say, the rest may say otherwise.
    bool output_cut = false;
    bool error_output_cut = false;

    bool cut() const { return output_cut || error_output_cut; }
};

/// The program outlasted its time limit and was ended.
class ProcessTimeout : public Error {
public:
    explicit ProcessTimeout(const Command& command);

    /// The program and its arguments, as Python's subprocess module names the command.
    const std::vector<std::string>& words() const { return words_; }
    std::chrono::milliseconds time_limit() const { return time_limit_; }

private:
    std::vector<std::string> words_;
    std::chrono::milliseconds time_limit_;
};

/// Runs it without a console window and without input. Throws OsError if it cannot be started, or ProcessTimeout.
ProcessResult run_process(const Command& command);

/// `run_process`, or what a test puts in its place.
using ProcessRunner = std::function<ProcessResult(const Command&)>;

std::uint32_t process_id();

}  // namespace kivrel::platform
