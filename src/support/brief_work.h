// Work that the caller waits for only briefly, for it may never finish.
#pragma once

#include <functional>

#include "support/time.h"

namespace kivrel {

/// Runs `work` on a thread of its own and waits for it, but not longer than `limit`: whether it finished by then.
/// `work` must not throw. Work that has not finished goes on, and must own what it uses: the caller may be gone before
/// it ends. Meant for a process that ends next and must not wait on what another thread holds; false as well where no
/// thread can be started.
bool finishes_within(Nanoseconds limit, std::function<void()> work);

}  // namespace kivrel
