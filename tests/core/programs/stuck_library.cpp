#include "stuck_library.h"

#include <future>
#include <mutex>
#include <thread>

namespace {

/// Its destructor runs where the system runs the library's clean-up: among the detach code on Windows, among the
/// exit functions on Linux.
struct Pool {
    std::mutex lock;

    ~Pool() { const std::scoped_lock taken(lock); }
};

Pool pool;

}  // namespace

void start_stuck_thread() {
    static std::promise<void> holding;  // Lives on after the call, for the thread may still be telling of it.
    std::thread([] {
        const std::scoped_lock taken(pool.lock);
        holding.set_value();
        std::promise<void>().get_future().wait();
    }).detach();
    holding.get_future().wait();
}
