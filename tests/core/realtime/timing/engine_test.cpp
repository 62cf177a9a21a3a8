// What needs the clock faked at the moment of reading. The rest is tested through app.stride_clock.
#include "realtime/timing/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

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

struct Handed {
    Instant at;
    SamplePtr sample;
};

/// Both sensors send a read of `size` samples every 40 ms, 0-6 ms late, the trailing side `trail` later; packet n of
/// either side is one moment. A tenth of the reads reach the engine in two pieces, the second 15 ms late, stamped when
/// read; `loss` of the samples never come. The stream starts at a random sample after four reads of each side.
struct ShapedStream {
    std::size_t size;
    Nanoseconds trail;
    double loss;
    unsigned seed;

    /// Every pair made, by its number.
    std::map<std::int64_t, BatchPtr> pairs() const {
        std::mt19937 random(seed);
        const std::vector<Handed> samples = handed(random);
        const std::size_t started = 8 * size + std::uniform_int_distribution<std::size_t>(0, 2 * size)(random);

        DualSensorTimingEngine engine;
        std::map<std::int64_t, BatchPtr> pairs;
        const auto tick = [&](Instant now) {
            engine.flush_idle(now);
            const auto update = engine.take_fast_mapping_update();
            for (const BatchPtr& batch : update ? update->paired_batches : std::vector<BatchPtr>{})
                pairs.emplace(batch->pairing.sequence, batch);
        };
        Instant now = start;
        for (std::size_t count = 0; count < samples.size(); ++count) {
            for (const Instant at = samples[count].at; now + logical_interval <= at;) tick(now += logical_interval);
            if (count == started) engine.start_stream({samples[count].at}, {});
            engine.add_sample(samples[count].sample, samples[count].at);
        }
        tick(now + logical_interval);
        return pairs;
    }

    /// In the order in which they reach the engine.
    std::vector<Handed> handed(std::mt19937& random) const {
        const auto chance = [&](double share) { return std::uniform_real_distribution<>(0, 1)(random) < share; };
        const Side trailing = chance(0.5) ? Side::left : Side::right;
        std::vector<Handed> samples;
        for (std::int64_t read = 0; read < 150; ++read) {
            for (const Side side : both_sides) {
                const Instant sent = start + read * 40ms +
                                     std::chrono::microseconds{std::uniform_int_distribution<>(0, 6000)(random)} +
                                     (side == trailing ? trail : Nanoseconds{});
                const std::size_t cut =
                    chance(0.1) ? std::uniform_int_distribution<std::size_t>(1, size - 1)(random) : size;
                for (std::size_t place = 0; place < size; ++place) {
                    if (chance(loss)) continue;
                    samples.push_back({sent + (place >= cut ? 15ms : 0ms),
                                       fake_sample({.side = side,
                                                    .arrival = sent,
                                                    .packet_index = static_cast<std::int64_t>(read * size + place + 1),
                                                    .parsed_batch_size = static_cast<std::int64_t>(size)})});
                }
            }
        }
        // Left before right where both come at once, each side's samples in the order sent.
        std::ranges::stable_sort(
            samples, {}, [](const Handed& sample) { return std::pair(sample.at, sample.sample->facts().side); });
        return samples;
    }
};

TEST(TimingEngine, EveryPairWithoutAGapMarkIsOfOneMomentWhateverShapeTheReadsTake) {
    std::vector<ShapedStream> streams;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        for (const std::size_t size : {4, 8}) {
            streams.push_back({.size = size, .trail = 0ms, .loss = 0.01, .seed = seed});
            streams.push_back({.size = size, .trail = 16ms, .loss = 0.0, .seed = seed});
        }
    }
    for (const ShapedStream& stream : streams) {
        const std::map<std::int64_t, BatchPtr> pairs = stream.pairs();
        EXPECT_GT(pairs.size(), 100U);
        for (const auto& [sequence, batch] : pairs) {
            if (batch->pairing.source_sequence_gap) continue;
            const PerSide<std::int64_t> packets = batch->points.front().packet_index();
            EXPECT_EQ((packets.left - 1) / static_cast<std::int64_t>(stream.size),
                      (packets.right - 1) / static_cast<std::int64_t>(stream.size))
                << "pair " << sequence << " of size " << stream.size << ", trail " << stream.trail.count()
                << " ns, seed " << stream.seed;
        }
    }
}

}  // namespace
}  // namespace kivrel
