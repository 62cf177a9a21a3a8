#include "platform/registry.h"

#include "platform/windows/win32.h"

namespace kivrel::platform {

std::optional<std::string> registry_text(RegistryRoot root, std::string_view key, std::string_view value) {
    const HKEY hive = root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    constexpr DWORD texts_as_stored = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        auto size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        const LSTATUS status =
            RegGetValueW(hive, widen(key).c_str(), widen(value).c_str(), texts_as_stored, nullptr, text.data(), &size);
        if (status == ERROR_SUCCESS) return narrow(text.c_str());
        if (status != ERROR_MORE_DATA) return std::nullopt;
        text.resize(size / sizeof(wchar_t) + 1);
    }
}

}  // namespace kivrel::platform
