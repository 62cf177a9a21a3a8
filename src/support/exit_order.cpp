#include "support/exit_order.h"

namespace kivrel {

bool settle_for_exit(std::span<ExitParty* const> parties, Instant now, Nanoseconds bound) {
    for (ExitParty* party : parties) party->rest();
    for (ExitParty* party : parties) party->ask_to_stop();
    const Instant deadline = now + bound;
    bool ended = true;
    for (ExitParty* party : parties) ended = party->wait_until(deadline) && ended;  // Each gets what is left.
    return ended;
}

}  // namespace kivrel
