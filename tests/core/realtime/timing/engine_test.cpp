// What needs the clock faked at the moment of reading. The rest is tested through app.stride_clock.
#include "realtime/timing/engine.h"

#include <gtest/gtest.h>

#include "realtime/timing/fake_sample.h"

namespace kivrel {
namespace {

using namespace std::chrono_literals;

constexpr Instant start{100s};

void add_batches(DualSensorTimingEngine& engine, int count, Instant arrival) {
    for (int sample = 0; sample < count * 8; ++sample) {
        for (const Side side : both_sides) {
            engine.add_sample(fake_sample({.side = side, .arrival = arrival, .parsed_batch_size = 8}), arrival);
        }
    }
}

TEST(TimingEngine, DiagnosticsIncludeTheUnderflowInProgress) {
    DualSensorTimingEngine engine;
    engine.start_stream({start}, {});
    add_batches(engine, 4, start);
    const Instant dry = start + 33 * logical_interval;
    for (Instant now = start; now <= dry; now += logical_interval) engine.flush_idle(now);

    EXPECT_EQ(engine.diagnostics(dry + 30ms).release.underflow_duration, 30ms);
    add_batches(engine, 3, dry + 50ms);

    const TimingDiagnostics resumed = engine.diagnostics(dry + 62ms);
    EXPECT_EQ(resumed.release.underflow_duration, 50ms);
    EXPECT_EQ(resumed.sensors.left.sample_age, 12ms);
}

TEST(TimingEngine, ASampleWithoutAStampArrivesNow) {
    DualSensorTimingEngine engine;
    engine.add_sample(fake_sample({.side = Side::right}), start);

    const TimingDiagnostics later = engine.diagnostics(start + 7ms);
    EXPECT_EQ(later.sensors.right.sample_age, 7ms);
    EXPECT_EQ(later.sensors.left.sample_age, 0ms);
}

}  // namespace
}  // namespace kivrel
