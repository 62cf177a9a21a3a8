/*
 * Books the keys that may be down, with the reasons that hold each, and sends the events that keep
 * the keyboard in step. The calls that change keys take the lock once and work through private
 * helpers that expect it to be held. Events go out through `emit`, which also updates the reported
 * state. A failed key-up leaves its entry booked, so a later release can try again.
 */
#include "realtime/output/keyboard_client.h"

#include <algorithm>

#include "support/errors.h"

namespace kivrel {

bool KeyboardOutputClient::set_direction(std::optional<Direction> direction) {
    const std::scoped_lock lock(mutex_);
    const auto target = direction ? std::optional(direction_keys[*direction]) : std::nullopt;
    if (!accepting_ || target == direction_key_) return true;
    if (direction_key_ && !release_reason(*direction_key_, Reason::direction)) return false;
    // Forgotten before the press, so that if the press fails, the same direction asked for again
    // differs from the stored key and is retried.
    direction_key_.reset();
    if (target && !press_reason(*target, Reason::direction)) return false;
    direction_key_ = target;
    return true;
}

bool KeyboardOutputClient::apply_sprint_action(SprintActionKind kind, VirtualKey key) {
    const std::scoped_lock lock(mutex_);
    if (!accepting_) return true;
    if (kind == SprintActionKind::click) return click_locked(key);
    if (kind == SprintActionKind::release) {
        if (!release_reason(sprint_key_.value_or(key), Reason::sprint)) return false;
        sprint_key_.reset();
        return true;
    }
    // An old key that will not come up must not block the new one; `release_all` tries it again.
    if (sprint_key_ && sprint_key_ != key) release_reason(*sprint_key_, Reason::sprint);
    if (!press_reason(key, Reason::sprint)) return false;
    sprint_key_ = key;
    return true;
}

bool KeyboardOutputClient::click_key(VirtualKey key) { return apply_sprint_action(SprintActionKind::click, key); }

bool KeyboardOutputClient::release_all() {
    const std::scoped_lock lock(mutex_);
    return release_all_locked();
}

bool KeyboardOutputClient::shutdown() {
    const std::scoped_lock lock(mutex_);
    accepting_ = false;
    return release_all_locked();
}

bool KeyboardOutputClient::press_reason(VirtualKey key, Reason reason) {
    // A key that already has a reason gets no second key-down. If W is down for the direction, a
    // sprint on W just adds its reason; ending the direction then removes one of two, and W stays
    // down until the sprint ends.
    if (!is_held(key) && !key_down(key)) return false;
    find(key)->reasons.insert(reason);
    return true;
}

bool KeyboardOutputClient::release_reason(VirtualKey key, Reason reason) {
    DownKey* const entry = find(key);
    if (!entry || !entry->reasons.contains(reason)) return true;
    if (entry->reasons.size() == 1) return key_up(key);
    entry->reasons.erase(reason);
    return true;
}

bool KeyboardOutputClient::click_locked(VirtualKey key) {
    const bool held = is_held(key);
    // A held key is sent up and then down by `emit` alone, so its entry and reasons survive the
    // click. A free key goes through the books, and if its key-up fails, the entry stays without a
    // reason.
    const bool first_sent = held ? emit(key, false) : key_down(key);
    const bool second_sent = held ? emit(key, true) : key_up(key);
    return first_sent && second_sent;
}

bool KeyboardOutputClient::release_all_locked() {
    bool all_sent = true;
    for (const DownKey& entry : std::vector(down_)) {
        if (key_up(entry.key)) {
            // A stored key that is now up must be forgotten, or `set_direction` would take the
            // same direction as already pressed and send nothing.
            if (direction_key_ == entry.key) direction_key_.reset();
            if (sprint_key_ == entry.key) sprint_key_.reset();
        } else {
            all_sent = false;
        }
    }
    return all_sent;
}

bool KeyboardOutputClient::is_held(VirtualKey key) {
    const DownKey* const entry = find(key);
    return entry && !entry->reasons.empty();
}

KeyboardOutputClient::DownKey* KeyboardOutputClient::find(VirtualKey key) {
    const auto entry = std::ranges::find(down_, key, &DownKey::key);
    return entry == down_.end() ? nullptr : &*entry;
}

// A key is on the books from before its key-down until its key-up is sent. A sender that raises may have sent the
// event all the same, so only a key known to have stayed up comes off them, and `release_all` sends up every other.
bool KeyboardOutputClient::key_down(VirtualKey key) {
    const bool booked = find(key) != nullptr;
    if (!booked) down_.push_back({.key = key});
    if (emit(key, true)) return true;
    // Removes just the entry pushed above; one left by an earlier failed release stays, as that
    // key may still be down.
    if (!booked) down_.pop_back();
    return false;
}

bool KeyboardOutputClient::key_up(VirtualKey key) {
    if (!emit(key, false)) return false;
    std::erase_if(down_, [key](const DownKey& entry) { return entry.key == key; });
    return true;
}

bool KeyboardOutputClient::emit(VirtualKey key, bool pressed) {
    try {
        if (sender_(key, pressed)) {
            report_.succeed();
            return true;
        }
        report_.fail("SendInput 发送失败；若目标游戏以管理员权限运行，请以相同权限运行本程序");
    } catch (const OsError& error) {
        report_.fail(error.what());
    }
    return false;
}

}  // namespace kivrel
