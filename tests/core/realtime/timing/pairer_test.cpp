// What the pairing makes of batch arrivals at a rate other than the nominal one, seen on the batches it pairs.
#include "realtime/timing/pairer.h"

#include <gtest/gtest.h>

#include <vector>

#include "realtime/timing/fake_sample.h"

namespace kivrel {
namespace {

using namespace std::chrono_literals;

constexpr Instant start{100s};

/// Hands both sides one read of 8 numbered samples, all arriving at `at`, and returns the pairs that it completes.
std::vector<BatchPair> read_at(Pairer& pairer, int read, Instant at, Nanoseconds read_interval) {
    for (const Side side : both_sides) {
        for (int place = 0; place < 8; ++place) {
            const SampleFacts facts{.side = side, .arrival = at, .packet_index = read * 8 + place + 1};
            pairer.append_raw({facts, fake_sample(facts), place == 0});
        }
        pairer.form_batches(side, PhysicalMode::hz200, {.reads_hold_a_batch = true});
    }
    std::vector<BatchPair> pairs;
    while (auto pair = pairer.next_pair(PhysicalMode::hz200, read_interval)) pairs.push_back(*pair);
    return pairs;
}

// A read comes bunched with the one before it when it comes sooner than half the sensors' own read interval, which
// a slow sensor makes longer than the nominal 40 ms.
TEST(Pairer, JudgesABunchedReadByTheMeasuredReadInterval) {
    constexpr Nanoseconds slow_reads = 44ms;
    Pairer pairer;
    for (int read = 0; read < 3; ++read) {
        for (const BatchPair& pair : read_at(pairer, read, start + read * slow_reads, slow_reads))
            EXPECT_FALSE(pair.batches.left.bunched) << "read " << read;
    }
    const std::vector<BatchPair> soon = read_at(pairer, 3, start + 2 * slow_reads + 21ms, slow_reads);
    ASSERT_EQ(soon.size(), 1U);
    EXPECT_TRUE(soon.front().batches.left.bunched);
    EXPECT_TRUE(soon.front().batches.right.bunched);
}

}  // namespace
}  // namespace kivrel
