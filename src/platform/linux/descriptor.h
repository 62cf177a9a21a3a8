// Ownership of a file descriptor, and the failures of the calls that use one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

class Descriptor {
public:
    explicit Descriptor(int number) : number_(number) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    /// Negative once closed.
    int get() const { return number_; }

    void close() {
        if (number_ >= 0) ::close(std::exchange(number_, -1));
    }

private:
    int number_;
};

/// The result of a system call, which is repeated if a signal interrupts it. Throws its failure.
auto checked_call(const Path& subject, auto system_call) {
    for (;;) {
        const auto result = system_call();
        if (result >= 0) return result;
        if (errno != EINTR) throw OsError(std::errc{errno}, subject);
    }
}

}  // namespace kivrel::platform
