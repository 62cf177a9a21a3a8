#include "platform/process_end.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace kivrel::platform {
namespace {

/// Whether a write of up to PIPE_BUF bytes to `descriptor` would go through now: a pipe with room for it, a
/// terminal, a file. Not one whose reader has gone, which would raise SIGPIPE.
bool writable_now(int descriptor) {
    pollfd target{.fd = descriptor, .events = POLLOUT, .revents = 0};
    return poll(&target, 1, 0) == 1 && target.revents == POLLOUT;
}

}  // namespace

// Not by making the descriptor non-blocking: that flag belongs to the open file, which the parent and its other
// children share, and would outlive this process there.
void write_error_without_waiting(std::string_view text) {
    while (!text.empty() && writable_now(STDERR_FILENO)) {
        const ssize_t written = write(STDERR_FILENO, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
        if (written <= 0) return;  // Also when interrupted: trying again could wait.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void end_process_now(int code) {
    flush_c_streams_briefly();
    std::_Exit(code);
}

void end_process_as_interrupted() {
    flush_c_streams_briefly();
    std::signal(SIGINT, SIG_DFL);
    sigset_t interrupt{};
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);  // The exiting thread may be one that blocks it.
    std::raise(SIGINT);
    std::_Exit(128 + SIGINT);  // What Python gives where the signal does not end the process.
}

}  // namespace kivrel::platform
