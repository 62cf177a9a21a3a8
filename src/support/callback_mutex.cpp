/*
 * Wraps a mutex and remembers its holder, to refuse a second lock by the same thread.
 */
#include "support/callback_mutex.h"

#include "support/errors.h"

namespace kivrel {

void CallbackMutex::lock() {
    if (holder_ == std::this_thread::get_id()) throw Error("回调不能重入调用它的对象");
    if (!mutex_.try_lock()) wait_(mutex_);
    holder_ = std::this_thread::get_id();
}

void CallbackMutex::unlock() {
    // Cleared while still locked, or it could wipe the next holder's id.
    holder_ = std::thread::id{};
    mutex_.unlock();
}

}  // namespace kivrel
