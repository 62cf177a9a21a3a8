#pragma once

#include <memory>
#include <vector>

#include "realtime/timing/point.h"
#include "realtime/timing/sample.h"

namespace kivrel {

/// Every value is the packet index.
class FakeSample final : public SensorSample {
public:
    explicit FakeSample(const SampleFacts& facts) : facts_(facts) {}

    SampleFacts facts() const override { return facts_; }
    std::vector<double> as_vector() const override {
        return std::vector<double>(sensor_channels, static_cast<double>(facts_.packet_index));
    }

private:
    SampleFacts facts_;
};

inline SamplePtr fake_sample(const SampleFacts& facts) { return std::make_shared<FakeSample>(facts); }

}  // namespace kivrel
