#include "support/exit_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivrel {
namespace {

using namespace std::chrono_literals;

/// Writes what it is told into a log shared with the other parties.
class Party final : public ExitParty {
public:
    Party(std::string name, std::vector<std::string>& log, bool ends)
        : name_(std::move(name)), log_(log), ends_(ends) {}

    void rest() override { log_.push_back("rest " + name_); }
    void ask_to_stop() override { log_.push_back("ask " + name_); }
    bool wait_until(Instant deadline) override {
        log_.push_back("wait " + name_ + " until " + std::to_string(deadline.time_since_epoch().count()));
        return ends_;
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    bool ends_;
};

TEST(ExitOrder, RestsAllThenAsksAllThenWaitsForAllWithinOneBound) {
    std::vector<std::string> log;
    Party stuck("stuck", log, false);
    Party worker("worker", log, true);
    Party arbiter("arbiter", log, true);
    const std::vector<ExitParty*> parties{&stuck, &worker, &arbiter};

    EXPECT_FALSE(settle_for_exit(parties, Instant(1s), 2s));
    EXPECT_EQ(log, (std::vector<std::string>{"rest stuck", "rest worker", "rest arbiter", "ask stuck", "ask worker",
                                             "ask arbiter", "wait stuck until 3000000000",
                                             "wait worker until 3000000000", "wait arbiter until 3000000000"}));
}

TEST(ExitOrder, EndsCleanlyOnlyIfEveryThreadHasEnded) {
    std::vector<std::string> log;
    Party worker("worker", log, true);
    Party coordinator("coordinator", log, true);
    EXPECT_TRUE(settle_for_exit(std::vector<ExitParty*>{&worker, &coordinator}, Instant(0s), 2s));
    EXPECT_TRUE(settle_for_exit({}, Instant(0s), 2s));
}

}  // namespace
}  // namespace kivrel
