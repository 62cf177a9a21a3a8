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
    std::vector<std::string> wait_until(Instant deadline) override {
        log_.push_back("wait " + name_ + " until " + std::to_string(deadline.time_since_epoch().count()));
        if (ends_) return {};
        return {name_ + " thread"};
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

    EXPECT_EQ(settle_for_exit(parties, Instant(1s), 2s), std::vector<std::string>{"stuck thread"});
    EXPECT_EQ(log, (std::vector<std::string>{"rest stuck", "rest worker", "rest arbiter", "ask stuck", "ask worker",
                                             "ask arbiter", "wait stuck until 3000000000",
                                             "wait worker until 3000000000", "wait arbiter until 3000000000"}));
}

TEST(ExitOrder, EndsCleanlyOnlyIfEveryThreadHasEndedAndNamesTheOthersInThePartiesOrder) {
    std::vector<std::string> log;
    Party worker("worker", log, true);
    Party coordinator("coordinator", log, true);
    EXPECT_EQ(settle_for_exit(std::vector<ExitParty*>{&worker, &coordinator}, Instant(0s), 2s),
              std::vector<std::string>{});
    EXPECT_EQ(settle_for_exit({}, Instant(0s), 2s), std::vector<std::string>{});

    Party stuck_worker("worker", log, false);
    Party stuck_coordinator("coordinator", log, false);
    EXPECT_EQ(settle_for_exit(std::vector<ExitParty*>{&stuck_worker, &worker, &stuck_coordinator}, Instant(0s), 2s),
              (std::vector<std::string>{"worker thread", "coordinator thread"}));
}

}  // namespace
}  // namespace kivrel
