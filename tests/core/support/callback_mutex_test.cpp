#include "support/callback_mutex.h"

#include <gtest/gtest.h>

#include "support/errors.h"

namespace kivrel {
namespace {

TEST(CallbackMutex, RefusesReentryAndStaysUsable) {
    CallbackMutex mutex;
    for (int round = 0; round < 2; ++round) {
        const std::scoped_lock locked(mutex);
        EXPECT_THROW(mutex.lock(), Error);
    }
}

TEST(CallbackMutex, WaitsThroughTheGivenFunctionOnlyWhenBusy) {
    static std::atomic<int> waits;
    waits = 0;
    CallbackMutex mutex([](std::mutex& busy) {
        ++waits;
        busy.lock();
    });
    std::unique_lock held(mutex);
    EXPECT_EQ(waits, 0);

    const std::jthread contender([&] { const std::scoped_lock locked(mutex); });
    while (waits == 0) std::this_thread::yield();
    held.unlock();
}

}  // namespace
}  // namespace kivrel
