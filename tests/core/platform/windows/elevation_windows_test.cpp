#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/elevation.h"
#include "platform/windows/win32.h"

// Only after windows.h.
#include <aclapi.h>
#include <shellapi.h>

#include "platform/files.h"

namespace kivrel::platform {
namespace {

/// How the started program will see its arguments, after the name of the program.
std::vector<std::string> split(const std::string& line) {
    int count = 0;
    const std::wstring whole = L"program.exe " + widen(line);
    LPWSTR* parts = CommandLineToArgvW(whole.c_str(), &count);
    std::vector<std::string> arguments;
    for (int index = 1; index < count; ++index) arguments.push_back(narrow(parts[index]));
    LocalFree(static_cast<HLOCAL>(parts));
    return arguments;
}

TEST(CommandLine, SplitsBackIntoTheSameArguments) {
    const std::vector<std::vector<std::string>> cases{
        {R"(C:\Program Files\应用\main.py)", "--deploy-controller-request", R"(C:\临时 目录\request.json)"},
        {"", "a\tb", R"(trailing\)", R"(space and trailing\\)", R"(\\server\share)"},
        {R"(say "hi")", R"(a\"b)", R"(a\\"b)", R"(")", R"(\")", R"(end\ "x\)"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        EXPECT_EQ(split(windows_command_line(arguments)), arguments) << windows_command_line(arguments);
    }
}

TEST(AdministratorsFolder, InheritsNothingFromTheUsersFolder) {
    const Path folder = create_administrators_folder("kivrel-测试-");
    // Where the user cannot rename it, unlike in the user's own temporary folder.
    const std::wstring system =
        fetch_text([](wchar_t* buffer, UINT size) { return GetSystemWindowsDirectoryW(buffer, size); });
    EXPECT_TRUE(same_path(folder.parent_path(), Path(system) / "Temp")) << folder;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &access, nullptr, &descriptor),
              ERROR_SUCCESS);
    // Its own two entries, and none of the user's.
    EXPECT_EQ(access->AceCount, 2);
    LocalFree(descriptor);
    local_files().remove_tree(folder);
}

}  // namespace
}  // namespace kivrel::platform
