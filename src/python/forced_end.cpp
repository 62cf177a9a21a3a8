#include "python/forced_end.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "platform/process_end.h"
#include "python/call.h"
#include "support/brief_work.h"

namespace kivrel::python {
namespace {

std::int64_t whole_seconds(Nanoseconds span) { return std::chrono::duration_cast<std::chrono::seconds>(span).count(); }

/// One line, for a host whose clean-up does not run and whose developer would otherwise not learn why.
std::string notice(const std::string& why, const ProgramEnding& ending) {
    const std::string end = ending.exit_code ? fmt::format("with exit code {}", *ending.exit_code) : "as interrupted";
    return fmt::format(
        "Kivrel: {}, so the process ends here {}: the host's atexit functions do not run, and files it left open are "
        "not flushed.\n",
        why, end);
}

std::string why_threads_remain(const Unended& left, Nanoseconds bound) {
    std::vector<std::string> reasons;
    if (!left.threads.empty()) {
        const std::string threads = fmt::to_string(fmt::join(left.threads, ", "));
        reasons.push_back(left.interrupted ? fmt::format("the wait for {} to stop was interrupted", threads)
                                           : fmt::format("{} still ran {} s after being asked to stop", threads,
                                                         whole_seconds(bound)));
    }
    if (left.exiting_thread) {
        reasons.push_back(fmt::format("the process exits from the thread of {}, which cannot end before the exit does",
                                      *left.exiting_thread));
    }
    return fmt::to_string(fmt::join(reasons, ", and "));
}

/// On a helper, which takes the GIL that the ending has given up.
void flush_python_streams_briefly() {
    finishes_within(platform::end_write_limit, [] {
        const WithGil gil;
        for (const char* stream : {"stdout", "stderr"}) {
            try {
                call_method(import_module("sys").attr(stream), "flush");
            } catch (...) {
                PyErr_Clear();  // None under a windowed host, or a stream already closed.
            }
        }
    });
}

/// Whether the calling thread is the one that ends the process: two that wrote their lines would garble both.
bool claim_the_end() {
    static std::atomic_flag claimed;
    return !claimed.test_and_set();
}

[[noreturn]] void end_without_python(const std::string& line, const ProgramEnding& ending) {
    platform::write_error_without_waiting(line);
    if (!ending.exit_code) platform::end_process_as_interrupted();
    platform::end_process_now(*ending.exit_code);
}

}  // namespace

void end_past_running_threads(const ProgramEnding& ending, const Unended& left, Nanoseconds bound) {
    const std::string line = notice(why_threads_remain(left, bound), ending);
    const WithoutGil released;  // For good: nothing below needs it, and a flush still under way may hold it.
    if (!claim_the_end()) park();
    flush_python_streams_briefly();
    end_without_python(line, ending);
}

struct EndAtBound::Watch {
    std::mutex mutex;
    std::condition_variable dismissal;
    bool dismissed = false;
};

EndAtBound::EndAtBound(const ProgramEnding& ending, Instant deadline, Nanoseconds bound)
    : watch_(std::make_shared<Watch>()) {
    std::string line = notice(
        fmt::format("another thread kept Python's lock past the exit's bound of {} s", whole_seconds(bound)), ending);
    thread_ = std::thread([watch = watch_, ending, deadline, line = std::move(line)] {
        std::unique_lock lock(watch->mutex);
        const auto left = std::chrono::steady_clock::now() + (deadline - platform::now());
        if (watch->dismissal.wait_until(lock, left, [&] { return watch->dismissed; })) return;
        if (claim_the_end()) end_without_python(line, ending);
    });
}

EndAtBound::~EndAtBound() {
    {
        const std::scoped_lock lock(watch_->mutex);
        watch_->dismissed = true;
    }
    watch_->dismissal.notify_one();
    thread_.join();
}

}  // namespace kivrel::python
