// The kill sweeps on a tree that only its owner may change and on one that the owner's group may write, as a umask
// of 002 leaves what a user with a group of their own makes: what a recovery carries back keeps the rights it had
// in that tree, and they must not keep the next run from finishing the undo.
#pragma once

#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>

#include "presets/kill_sweep.h"

namespace kivrel {

/// While it lives, what this process and the children it forks make takes `mask` as its umask.
class MadeWithUmask {
public:
    explicit MadeWithUmask(mode_t mask) : before_(umask(mask)) {}
    MadeWithUmask(const MadeWithUmask&) = delete;
    MadeWithUmask& operator=(const MadeWithUmask&) = delete;
    ~MadeWithUmask() { umask(before_); }

private:
    mode_t before_;
};

struct TreeRights {
    std::string_view name;
    mode_t umask;
};

inline constexpr std::array tree_rights{TreeRights{"owner's tree", 022}, TreeRights{"group-writable tree", 002}};

/// `sweep_kills` once on each tree, the whole sweep laid out anew under its umask; each tally for the log, by tree.
inline std::string sweep_kills_on_both_trees(const KillSweep& sweep) {
    std::string shown;
    for (const TreeRights& rights : tree_rights) {
        SCOPED_TRACE(rights.name);
        const MadeWithUmask made(rights.umask);
        shown += std::string(rights.name) + ": " + sweep_kills(sweep).text() + '\n';
    }
    return shown;
}

}  // namespace kivrel
