// Ownership of a file descriptor, the failures of the calls that use one, and whole reads and writes through it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

class Descriptor {
public:
    explicit Descriptor(int number) : number_(number) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            number_ = std::exchange(other.number_, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }

    /// Negative once closed.
    int get() const { return number_; }

    /// Hands the descriptor over to whoever closes it from now on.
    int release() { return std::exchange(number_, -1); }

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

/// The bytes from `offset` on, until the end or `limit` of them. `subject` names the file in a failure.
std::string read_from(const Descriptor& file, const Path& subject, std::size_t limit, std::uint64_t offset = 0);

/// Writes every byte, and returns once they are on the disk.
void write_durably(const Descriptor& file, const Path& subject, std::string_view bytes);

}  // namespace kivrel::platform
