#include "platform/process_end.h"

#include <cstdio>

#include "support/brief_work.h"

namespace kivrel::platform {

// Neither system lets a flush try a stream's lock, and a stream whose pipe is full waits in the write as well.
void flush_c_streams_briefly() {
    finishes_within(end_write_limit, [] { std::fflush(nullptr); });
}

}  // namespace kivrel::platform
