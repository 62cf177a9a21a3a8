// The one owner of all physical output.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "realtime/output/devices.h"
#include "realtime/output/inbox.h"
#include "realtime/output/mixer.h"

namespace kivrel {

/// What the host is to hear, in this order.
struct ArbiterReport {
    std::optional<LatencyMode> entered_mode;
    std::optional<DeviceState> pipe_state;
    SnapshotPtr event;
    EventContext context;  ///< Of the event's fast window.
};

/// Is called after the devices and under no lock, so it may call the arbiter back.
class ArbiterHost {
public:
    /// Waits for a thread to end, but no longer than it is told, and not at all on that thread itself.
    using Join = std::function<void(Seconds limit)>;

    virtual ~ArbiterHost() = default;

    /// Runs `body` on a new thread that does not keep the process alive.
    virtual Join start_thread(std::function<void()> body) = 0;

    /// On the arbiter's thread, and on any that forces a stop.
    virtual void deliver(ArbiterReport report) = 0;

    /// An event failed, or its delivery did; the output has been stopped. Must not throw.
    virtual void report_error(std::exception_ptr error) = 0;
};

struct ArbiterOptions {
    Choice<AccelerationFrame> feature_mode = AccelerationFrame::raw_imu;
    bool key_injector_allowed = true;
    bool output_enabled = true;  ///< If not, events are only reported, and thresholds may be uncalibrated.
    std::unique_ptr<PacketSink> packet_sink = std::make_unique<PacketBlock>();
    KeySender key_sender = send_input_event;
};

/// Turns direction updates and fast windows into device output on a thread of its own. Safe on any thread.
///
/// Must be owned by a `shared_ptr`: `stop` does not wait for the thread for ever, so the thread co-owns it.
class OutputArbiter : public std::enable_shared_from_this<OutputArbiter> {
public:
    OutputArbiter(ArbiterSettings settings, ArbiterOptions options, std::shared_ptr<ArbiterHost> host);

    /// Does nothing while running.
    void start();
    bool running() const { return inbox_.is_open(); }

    /// Drops what is pending, waits up to a second for the thread, forces a stop and closes the devices.
    /// Every step runs; the first error is thrown at the end.
    void stop();

    /// For an owner that is going away, or a process that exits: brings the output to rest for good, waiting for
    /// nothing and telling nobody. It never starts again.
    void abandon();

    /// True if the update was queued and is young enough to show that the model keeps up. Never waits for a device.
    bool submit(DirectionUpdate update);
    /// False unless running. Never waits for a device.
    bool submit(FastWindow window) { return inbox_.put(std::move(window)); }

    /// Takes effect with the next event.
    void update_settings(ArbiterSettings settings);
    /// The same, after forcing a stop if the output changes its route.
    void update_runtime_settings(ArbiterSettings settings);
    void update_homepage_position(double position);

    SnapshotPtr snapshot() const;

    /// Brings every output to rest until the next event. Every step runs; the first error is thrown at the end.
    void force_stop();

private:
    using SettingsPtr = std::shared_ptr<const ArbiterSettings>;

    void run(Inbox::Shift shift);
    void serve(Inbox::Shift shift, Inbox::Item item);
    void join_thread();
    void force_stop(Failures& failures);
    void close_devices(Failures& failures);
    void tell_pipe_state(Failures& failures);

    // These need `output_mutex_`.
    void process(DirectionUpdate& update, ArbiterReport& report);
    void process(FastWindow& window, ArbiterReport& report);
    void publish(OutputArbiterSnapshot snapshot, std::optional<Seconds> sample_submitted, ArbiterReport& report);
    void come_to_rest(Failures& failures);

    void note_devices(OutputArbiterSnapshot& snapshot) const;
    ArbiterSettings restricted(ArbiterSettings settings) const;
    SettingsPtr current_settings() const;
    SnapshotPtr store(OutputArbiterSnapshot snapshot);

    const bool key_injector_allowed_;
    const bool output_enabled_;
    const std::shared_ptr<ArbiterHost> host_;
    Inbox inbox_;

    /// Held from deciding an output until the devices have it. A forced stop therefore comes wholly before or
    /// wholly after an event, and undoes exactly what was sent. Taken before any other lock.
    std::mutex output_mutex_;
    MotionMixer mixer_;
    OutputDevices devices_;
    LatencyMode last_mode_ = LatencyMode::warming;

    /// Held only to copy or replace what follows.
    mutable std::mutex mutex_;
    SettingsPtr settings_;
    SnapshotPtr snapshot_ = std::make_shared<OutputArbiterSnapshot>();
    ArbiterHost::Join join_;
    Inbox::Shift joinable_shift_{};
};

}  // namespace kivrel
