#include "platform/process_end.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kivrel::platform {

void end_process_now(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void end_process_as_interrupted() {
    std::fflush(nullptr);
    std::signal(SIGINT, SIG_DFL);
    sigset_t interrupt{};
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);  // The exiting thread may be one that blocks it.
    std::raise(SIGINT);
    std::_Exit(128 + SIGINT);  // What Python gives where the signal does not end the process.
}

}  // namespace kivrel::platform
