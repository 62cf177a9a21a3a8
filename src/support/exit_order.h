// The order in which an exiting process brings the parts that drive its outputs to rest.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "support/time.h"

namespace kivrel {

/// Something whose thread drives or feeds an output, seen by a process that exits. None of these may throw.
class ExitParty {
public:
    virtual ~ExitParty() = default;

    /// Brings its outputs to rest for good, waiting for nothing.
    virtual void rest() = 0;
    /// Asks its threads to end, waiting for nothing.
    virtual void ask_to_stop() = 0;
    /// Waits until its threads have ended, but not past `deadline` and never for the calling thread: the names of
    /// those that have not, for the host's developer to learn why the process did not end cleanly.
    virtual std::vector<std::string> wait_until(Instant deadline) = 0;
};

/// Rests every party before it asks any to stop, for a thread may take long to stop and the player must not move
/// meanwhile; asks all before it waits for any, so that they stop together; and waits for all within the one
/// `bound` from `now`. The names of the threads that still run, in the parties' order: if there are any, the
/// process must end without waiting for them.
std::vector<std::string> settle_for_exit(std::span<ExitParty* const> parties, Instant now, Nanoseconds bound);

}  // namespace kivrel
