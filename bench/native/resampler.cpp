// Reads batches of four 18-value points from standard input; prints the microseconds that resampling one takes.
#include "realtime/timing/resampler.h"

#include <iostream>
#include <vector>

#include "platform/clock.h"

int main() {
    using namespace kivrel;
    std::vector<std::array<ResampledPoint, 4>> batches;
    for (std::array<ResampledPoint, 4> batch; std::cin >> std::ws, !std::cin.eof(); batches.push_back(batch)) {
        for (ResampledPoint& measured : batch) {
            for (double& value : measured.point) std::cin >> value;
        }
    }

    constexpr int rounds = 50;
    double checksum = 0.0;
    const Instant start = platform::now();
    for (int round = 0; round < rounds; ++round) {
        for (const auto& batch : batches) checksum += resample_four_point_batch(batch)[3].point[0];
    }
    const std::chrono::duration<double, std::micro> elapsed = platform::now() - start;
    std::cout << elapsed.count() / rounds / static_cast<double>(batches.size()) << ' ' << checksum << '\n';
}
