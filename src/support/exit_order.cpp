/*
 * Takes all parties through three rounds: rest, ask, wait.
 */
#include "support/exit_order.h"

namespace kivrel {

std::vector<std::string> settle_for_exit(std::span<ExitParty* const> parties, Instant now, Nanoseconds bound) {
    for (ExitParty* party : parties) party->rest();
    for (ExitParty* party : parties) party->ask_to_stop();
    // Fixed once for all: with a bound of 2 s, a first party that takes 1.5 s leaves 0.5 s to the
    // others.
    const Instant deadline = now + bound;
    std::vector<std::string> still_running;
    for (ExitParty* party : parties) {
        std::vector<std::string> running = party->wait_until(deadline);  // Each gets what is left.
        still_running.insert(still_running.end(), running.begin(), running.end());
    }
    return still_running;
}

}  // namespace kivrel
