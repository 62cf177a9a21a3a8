/*
 * Compares by file identity first, and by resolved path only when that comparison raises an
 * OsError.
 */
#include "presets/driver/same_path.h"

#include "platform/files.h"

namespace kivrel {

bool same_location(const Path& one, const Path& other) {
    try {
        return platform::same_file(one, other);
    } catch (const OsError&) {
        return platform::same_path(platform::resolve(one), platform::resolve(other));
    }
}

}  // namespace kivrel
