#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <span>

#include "platform/clock.h"
#include "platform/linux/descriptor.h"
#include "platform/system_parts.h"
#include "support/on_exit.h"

namespace kivrel::platform {
namespace {

/// One output of the child, and what has come through it.
class Capture {
public:
    Capture() : Capture(open_pipe()) {}

    Descriptor& child_end() { return child_end_; }
    pollfd readable() const { return {.fd = own_end_.get(), .events = POLLIN}; }
    std::string text() const { return with_plain_line_ends(kept_.bytes()); }
    bool cut() const { return kept_.cut(); }

    /// Takes what the pipe holds now, without waiting: a program may have enlarged its pipe, and what it wrote
    /// before it ended is all there once it has.
    void collect() {
        kept_.take_pass([this](std::span<char> block) -> std::size_t {
            while (own_end_.get() >= 0) {
                const auto count = read(own_end_.get(), block.data(), block.size());
                if (count > 0) return static_cast<std::size_t>(count);
                if (count == 0) own_end_.close();
                if (count < 0 && errno != EINTR) break;
            }
            return 0;
        });
    }

private:
    explicit Capture(std::array<int, 2> ends) : own_end_(ends[0]), child_end_(ends[1]) {
        checked_call({}, [this] { return fcntl(own_end_.get(), F_SETFL, O_NONBLOCK); });
    }

    static std::array<int, 2> open_pipe() {
        std::array<int, 2> ends{};
        checked_call({}, [&] { return pipe2(ends.data(), O_CLOEXEC); });
        return ends;
    }

    Descriptor own_end_;
    Descriptor child_end_;
    KeptOutput kept_;
};

pid_t spawn(const Command& command, Capture& output, Capture& errors) {
    std::vector<std::string> words{command.program.native()};
    words.insert(words.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        if (holds_nul(word)) throw OsError(std::errc::invalid_argument, command.program);
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    const OnExit destroy([&] { posix_spawn_file_actions_destroy(&actions); });
    posix_spawn_file_actions_adddup2(&actions, output.child_end().get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.child_end().get(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int failure = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    if (failure != 0) throw OsError(std::errc{failure}, command.program);
    output.child_end().close();
    errors.child_end().close();
    return child;
}

}  // namespace

// The run ends with the program and not with its pipes, which something that it started may keep open.
ProcessResult run_process(const Command& command) {
    constexpr int look_interval_ms = 5;
    const Instant deadline = now() + command.time_limit;
    Capture output;
    Capture errors;
    const pid_t child = spawn(command, output, errors);
    bool ended = false;
    const OnExit end_child([&] {
        if (ended) return;
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) continue;
    });

    int status = 0;
    while (!ended) {
        if (now() > deadline) throw ProcessTimeout(command);
        std::array pipes{output.readable(), errors.readable()};
        poll(pipes.data(), pipes.size(), look_interval_ms);
        ended = waitpid(child, &status, WNOHANG) != 0;
        output.collect();
        errors.collect();
    }
    return {WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status), output.text(), errors.text(), output.cut(),
            errors.cut()};
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace kivrel::platform
