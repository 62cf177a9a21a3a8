// Smooths the stick where the energy crosses a threshold, since it dips between any two steps.
#pragma once

#include <optional>
#include <string>

#include "realtime/mapping/accel_joystick.h"
#include "realtime/mapping/stopwatch.h"

namespace kivrel {

struct AccelJoystickHoldState {
    ThresholdMotion motion;  ///< To be output: the one given, or an earlier one.
    bool threshold1_holding = false;
    std::optional<Seconds> threshold1_elapsed;  ///< Only while holding.
    Seconds threshold1_delay{};
    bool threshold2_holding = false;
    std::optional<Seconds> threshold2_elapsed;  ///< Also in the update that ends the hold.
    bool threshold2_rising = false;
    std::optional<Seconds> threshold2_rise_elapsed;  ///< Only while rising.
};

/// A dip below the first threshold is bridged in every direction. Going forward, crossing the second is delayed
/// both ways. Nothing is remembered across a change of direction.
class AccelJoystickHoldController {
public:
    AccelJoystickHoldState update(const ThresholdMotion& motion, double energy, const AccelJoystickConfig& config,
                                  Seconds now);
    void reset() { *this = {}; }

private:
    /// Each stage amends a state that begins as the given motion.
    class Threshold1 {
    public:
        void smooth(AccelJoystickHoldState& state, double energy, const AccelJoystickConfig& config, Seconds now);
        Seconds delay(const ThresholdMotion& motion, const AccelJoystickConfig& config) const;

    private:
        std::optional<ThresholdMotion> last_above_;
        Stopwatch dip_;
    };

    class Threshold2 {
    public:
        void smooth(AccelJoystickHoldState& state, double energy, const AccelJoystickConfig& config, Seconds now);

    private:
        void delay_rise(AccelJoystickHoldState& state, Seconds delay, Seconds now);
        void delay_fall(AccelJoystickHoldState& state, Seconds delay, Seconds now);

        std::optional<ThresholdMotion> last_high_;  ///< Present while the high band is being output.
        std::optional<ThresholdMotion> last_below_high_;
        Stopwatch rise_;
        Stopwatch fall_;
    };

    std::optional<std::string> direction_name_;
    Threshold1 threshold1_;
    Threshold2 threshold2_;
};

}  // namespace kivrel
