// A lock under which the host gets called.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace kivrel {

/// Such a lock has two ways to hang the host, and this type closes both. Its holder may need a lock of the
/// host's (the GIL), so whoever has to wait does it through `wait`, which lets that one go meanwhile. And the
/// callback may call back in, which is refused with an Error.
class CallbackMutex {
public:
    /// Locks a mutex that was just found busy.
    using Wait = void (*)(std::mutex&);

    static void plain_wait(std::mutex& busy) { busy.lock(); }

    explicit CallbackMutex(Wait wait = plain_wait) : wait_(wait) {}

    void lock();
    void unlock();

private:
    Wait wait_;
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_;
};

}  // namespace kivrel
