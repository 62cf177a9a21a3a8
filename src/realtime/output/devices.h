// The stick and the keyboard as one output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "realtime/output/keyboard_client.h"
#include "realtime/output/motion_client.h"
#include "realtime/output/snapshot.h"
#include "support/failures.h"

namespace kivrel {

/// One of the two carries the output while the other is kept at rest. For one thread at a time, but the states may
/// be read on any.
class OutputDevices {
public:
    OutputDevices(std::unique_ptr<PacketSink> sink, KeySender sender)
        : pipe_(std::move(sink)), keyboard_(std::move(sender)) {}

    /// Whether the stick, the direction keys or any sprint action got through. An unsupported button is a ValueError.
    bool publish(const OutputArbiterSnapshot& snapshot);

    /// Undoes the sprint, releases the keys and centres the stick.
    void come_to_rest(const SprintActions& undo, const ArbiterSettings& settings, Failures& failures);

    /// No key goes down after this.
    void close(Failures& failures);

    DeviceState pipe_state() const { return pipe_.state(); }
    DeviceState keyboard_state() const { return keyboard_.state(); }

private:
    bool steer(const OutputArbiterSnapshot& snapshot);
    bool sprint_by_key(SprintActionKind kind, VirtualKey key);
    bool sprint_by_button(SprintButtonAction action);

    MotionOutputClient pipe_;
    KeyboardOutputClient keyboard_;
    std::optional<std::int64_t> held_button_;
};

}  // namespace kivrel
