/*
 * Reads a profile file within the size limit, checks that its bytes are text, and searches the
 * config for the OpenVR setting. An OsError or DecodeError is nested in a UevrPresetError, so both
 * reach callers as one type. The config search expects text whose byte-order mark is already off.
 */
#include "presets/uevr/profile_text.h"

#include <fmt/format.h>

#include <exception>

#include "platform/files.h"
#include "presets/uevr/error.h"
#include "presets/uevr/payload.h"
#include "support/scanner.h"
#include "support/text.h"

namespace kivrel {
namespace {

/// The three parts may stand on separate lines, but nothing else may share the last one.
bool starts_with_openvr_setting(Scanner scanner) {
    for (const std::string_view part : {"Frontend_RequestedRuntime", "=", "openvr_api.dll"}) {
        scanner.skip_space();
        if (!scanner.skip(part)) return false;
    }
    // "openvr_api.dll.bak" fails here, as something follows the name.
    return strip(scanner.take_line()).empty();
}

}  // namespace

std::string read_profile_file(const Path& path, std::string_view refusal) {
    std::string raw;
    try {
        // The extra byte tells a file of exactly 1 MiB, which passes, from a longer one.
        raw = platform::read_file(path, uevr_max_file_bytes + 1);
    } catch (const OsError& error) {
        std::throw_with_nested(UevrPresetError(fmt::format("{}: {}: {}", refusal, path_text(path), error.message())));
    }
    if (raw.size() > uevr_max_file_bytes) throw UevrPresetError(uevr_file_too_large(path));
    return raw;
}

std::string_view decode_uevr_text(std::string_view raw, const Path& path) {
    try {
        require_utf8(raw);
    } catch (const DecodeError&) {
        std::throw_with_nested(UevrPresetError("UEVR 预设文件必须使用 UTF-8: " + path_text(path)));
    }
    if (raw.find('\0') != std::string_view::npos) {
        throw UevrPresetError("UEVR 预设文本不得包含 NUL 字节: " + path_text(path));
    }
    return without_bom(raw);
}

void validate_openvr_config(std::string_view text) {
    for (Scanner scanner(text, Scanner::Case::ignored); !scanner.at_end(); scanner.take_line()) {
        scanner.skip_space();  // For good: looking across blank lines from each of them would take quadratic time.
        // Passes a copy, so a failed match leaves this scanner on its line and `take_line` goes on
        // to the next.
        if (starts_with_openvr_setting(scanner)) return;
    }
    throw UevrPresetError("config.txt 未指定 Frontend_RequestedRuntime=openvr_api.dll");
}

}  // namespace kivrel
