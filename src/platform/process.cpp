#include "platform/process.h"

#include <fmt/format.h>

#include "platform/system_parts.h"
#include "support/time.h"

namespace kivrel::platform {

ProcessTimeout::ProcessTimeout(const Command& command)
    : Error(fmt::format("Command '{}' timed out after {:g} seconds", path_text(command.program),
                        Seconds{command.time_limit}.count())),
      time_limit_(command.time_limit) {
    words_.push_back(path_text(command.program));
    words_.insert(words_.end(), command.arguments.begin(), command.arguments.end());
}

std::string with_plain_line_ends(std::string_view text) {
    std::string plain;
    char previous = '\0';
    for (const char byte : text) {
        if (byte != '\n' || previous != '\r') plain += byte == '\r' ? '\n' : byte;
        previous = byte;
    }
    return plain;
}

}  // namespace kivrel::platform
