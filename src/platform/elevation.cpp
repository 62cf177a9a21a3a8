#include "platform/elevation.h"

#include <string_view>

namespace kivrel::platform {
namespace {

/// The runtime halves a run of backslashes only where a quote follows it; elsewhere they stand as written.
void append_quoted(std::string& line, std::string_view argument) {
    const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    if (enclose) line += '"';
    std::size_t backslashes = 0;
    for (const char character : argument) {
        if (character == '\\') {
            ++backslashes;
            continue;
        }
        line.append(character == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += character;
    }
    line.append(enclose ? backslashes * 2 : backslashes, '\\');
    if (enclose) line += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (&argument != &arguments.front()) line += ' ';
        append_quoted(line, argument);
    }
    return line;
}

}  // namespace kivrel::platform
