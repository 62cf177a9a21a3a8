// How an output device reports its failures.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace kivrel {

/// The outcome of the device's last write.
struct DeviceState {
    bool connected = false;
    std::string last_error;
};

/// Has a lock of its own, so that reading it never waits for the device.
class DeviceReport {
public:
    explicit DeviceReport(bool connected) : state_{.connected = connected} {}

    DeviceState read() const {
        const std::scoped_lock lock(mutex_);
        return state_;
    }

    void succeed() { write({.connected = true}); }
    void fail(std::string reason) { write({.connected = false, .last_error = std::move(reason)}); }

    /// Keeps the last error.
    void disconnect() {
        const std::scoped_lock lock(mutex_);
        state_.connected = false;
    }

private:
    void write(DeviceState state) {
        const std::scoped_lock lock(mutex_);
        state_ = std::move(state);
    }

    mutable std::mutex mutex_;
    DeviceState state_;
};

}  // namespace kivrel
