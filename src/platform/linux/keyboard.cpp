#include "platform/keyboard.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/errors.h"
#include "support/on_exit.h"

namespace kivrel::platform {

bool send_key(const KeyEvent& event) {
    const char* const path = std::getenv("KIVREL_KEY_LOG");
    if (!path || *path == '\0') throw OsError("此平台没有键盘输出：未设置 KIVREL_KEY_LOG");

    const std::string line =
        fmt::format("{} {}{}\n", event.pressed ? "down" : "up", event.virtual_key, event.extended ? " extended" : "");
    std::FILE* const log = std::fopen(path, "ae");
    if (!log) throw OsError(std::errc{errno}, path);
    const OnExit closing([log] { std::fclose(log); });
    if (std::fputs(line.c_str(), log) == EOF || std::fflush(log) == EOF) throw OsError(std::errc{errno}, path);
    return true;
}

}  // namespace kivrel::platform
