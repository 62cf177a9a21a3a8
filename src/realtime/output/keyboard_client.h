// W, A, S, D and the sprint key, with every press matched by a release.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "realtime/mapping/buttons.h"
#include "realtime/output/device_state.h"
#include "realtime/output/virtual_key.h"
#include "support/callback_mutex.h"

namespace kivrel {

/// Returns whether the event was sent. An OsError counts as not sent; any other exception reaches the client's caller.
using KeySender = std::function<bool(VirtualKey key, bool pressed)>;

/// For any thread. A key goes down with the first reason to hold it and up with the last, so direction and sprint
/// can share one. A call returns whether its events were sent; if not, `state()` says why. A key that could not be
/// released stays on the books for the next try.
class KeyboardOutputClient {
public:
    /// The sender runs under the client's lock, and may ask it for nothing but `state()`.
    explicit KeyboardOutputClient(KeySender sender = send_input_event) : sender_(std::move(sender)) {}

    /// Releases the old key before it presses the new one. No direction holds no key.
    bool set_direction(std::optional<Direction> direction);

    /// A release is of the key last pressed, whichever is named.
    bool apply_sprint_action(SprintActionKind kind, VirtualKey key);

    /// A key that is being held goes up and down again.
    bool click_key(VirtualKey key);

    /// In the order in which they went down.
    bool release_all();

    /// Releases all, for good: from now on the three operations that press succeed without doing anything.
    bool shutdown();

    bool accepting() const { return accepting_; }
    DeviceState state() const { return report_.read(); }

private:
    enum class Reason { direction, sprint };

    struct DownKey {
        VirtualKey key;
        std::set<Reason> reasons;  ///< None if a click left it down, or its sender raised.
    };

    bool press_reason(VirtualKey key, Reason reason);
    bool release_reason(VirtualKey key, Reason reason);
    bool click_locked(VirtualKey key);
    bool release_all_locked();
    bool is_held(VirtualKey key);
    DownKey* find(VirtualKey key);
    bool key_down(VirtualKey key);
    bool key_up(VirtualKey key);
    bool emit(VirtualKey key, bool pressed);

    KeySender sender_;
    CallbackMutex mutex_;
    std::atomic<bool> accepting_ = true;
    std::vector<DownKey> down_;
    std::optional<VirtualKey> direction_key_;
    std::optional<VirtualKey> sprint_key_;
    DeviceReport report_{true};
};

}  // namespace kivrel
