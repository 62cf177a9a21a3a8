// A library like a thread pool or a model runtime: one of its threads may hold its lock for ever, and its clean-up
// at the process's exit takes that lock, so a process that runs the clean-up after the thread was killed, or
// while it still runs, never ends.
#pragma once

#ifdef _WIN32
#define STUCK_LIBRARY_ENTRY __declspec(dllexport)
#else
#define STUCK_LIBRARY_ENTRY __attribute__((visibility("default")))
#endif

/// Returns once a thread of the library holds the lock, which it never lets go of.
extern "C" STUCK_LIBRARY_ENTRY void start_stuck_thread();
