// Texts and failures as Win32 has them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/path.h"

namespace kivrel::platform {

std::wstring widen(std::string_view text, UINT code_page = CP_UTF8);
std::string narrow(std::wstring_view text);

/// Unlike the standard library's, its message is UTF-8 in every language.
std::error_code win32_error(DWORD code);

/// Throws what GetLastError reports.
[[noreturn]] void throw_last_error(const Path& subject);

/// The text from a function that takes a buffer and its size, and answers with the length written or, if that does
/// not fit, the size needed. Empty if it fails.
std::wstring fetch_text(auto function) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = function(text.data(), static_cast<DWORD>(text.size()));
        const bool fits = length < text.size();
        text.resize(fits ? length : length + 1);
        if (fits) return text;
    }
}

/// Whether an entry of these attributes and reparse tag, opened as itself, is a link to another name: a symbolic
/// link or a junction. A cloud drive's placeholder, which every folder of a synced drive is, is a reparse point too,
/// but stands for no other name, and is no link.
bool names_another(const FILE_ATTRIBUTE_TAG_INFO& about);
/// The attributes and reparse tag of what the handle holds. Empty if the system cannot tell.
std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes_and_tag(HANDLE opened);

/// Where what the handle holds really lies, spelled as users spell it. Empty if the system cannot tell.
std::wstring final_path_of(HANDLE opened);

}  // namespace kivrel::platform
