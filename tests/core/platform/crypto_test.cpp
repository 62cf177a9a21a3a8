#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <array>

namespace kivrel::platform {
namespace {

TEST(Random, FillsEveryByteAnewEachTime) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    fill_random(first);
    fill_random(second);
    EXPECT_NE(first, second);  // Equal by chance once in 2^256.
    EXPECT_NE(first, decltype(first){});
    fill_random({});
}

}  // namespace
}  // namespace kivrel::platform
