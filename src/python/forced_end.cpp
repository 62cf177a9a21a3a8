#include "python/forced_end.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "platform/process_end.h"
#include "python/call.h"
#include "support/brief_work.h"

namespace kivrel::python {
namespace {

/// One line, for a host whose clean-up does not run and whose developer would otherwise not learn why.
std::string notice(const ProgramEnding& ending, const Unended& left, Nanoseconds bound) {
    const std::string threads = fmt::to_string(fmt::join(left.threads, ", "));
    const std::string why = left.interrupted
                                ? fmt::format("the wait for {} to stop was interrupted", threads)
                                : fmt::format("{} still ran {} s after being asked to stop", threads,
                                              std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    const std::string end = ending.exit_code ? fmt::format("with exit code {}", *ending.exit_code) : "as interrupted";
    return fmt::format(
        "Kivrel: {}, so the process ends here {}: the host's atexit functions do not run, and files it left open are "
        "not flushed.\n",
        why, end);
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

}  // namespace

void end_past_running_threads(const ProgramEnding& ending, const Unended& left, Nanoseconds bound) {
    const std::string line = notice(ending, left, bound);
    const WithoutGil released;  // For good: nothing below needs it, and a flush still under way may hold it.
    flush_python_streams_briefly();
    platform::write_error_without_waiting(line);
    if (!ending.exit_code) platform::end_process_as_interrupted();
    platform::end_process_now(*ending.exit_code);
}

}  // namespace kivrel::python
