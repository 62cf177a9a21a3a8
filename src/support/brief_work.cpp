/*
 * Runs the work on a detached thread and learns of its end through a promise.
 */
#include "support/brief_work.h"

#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace kivrel {

bool finishes_within(Nanoseconds limit, std::function<void()> work) {
    auto finished = std::make_shared<std::promise<void>>();  // Shared, for the thread may outlive this call.
    // A future taken from a promise does not block when destroyed, unlike one from `std::async`,
    // so a timeout returns at once.
    const std::future<void> done = finished->get_future();
    try {
        std::thread([finished, work = std::move(work)] {
            work();
            finished->set_value();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace kivrel
