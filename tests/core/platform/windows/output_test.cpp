#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/keyboard.h"
#include "platform/shared_block.h"
#include "platform/windows/handle.h"
#include "support/errors.h"
#include "support/on_exit.h"

namespace kivrel::platform {
namespace {

TEST(SharedBlock, CanBeOpenedByNameForAsLongAsItLives) {
    const auto open = [] { return own(OpenFileMappingW(FILE_MAP_READ, FALSE, L"KivrelNamedTest")); };
    {
        const SharedBlock block("KivrelNamedTest", 4096);
        static_cast<char*>(block.data())[4095] = 'k';
        block.flush();
        EXPECT_TRUE(open());
        EXPECT_EQ(static_cast<char*>(SharedBlock("KivrelNamedTest", 4096).data())[4095], 'k');
    }
    EXPECT_FALSE(open());
}

TEST(SharedBlock, ANameThatIsTakenIsAnOsError) {
    const Handle event = own(CreateEventW(nullptr, FALSE, FALSE, L"KivrelTakenTest"));
    EXPECT_THROW(SharedBlock("KivrelTakenTest", 4096), OsError);
}

std::vector<std::pair<DWORD, DWORD>> hooked_keys;

/// Swallows the key, which would otherwise be typed into whatever window has the focus.
LRESULT CALLBACK record_key(int, WPARAM, LPARAM details) {
    const auto& key = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(details);
    hooked_keys.emplace_back(key.vkCode, key.flags & (LLKHF_UP | LLKHF_EXTENDED));
    return 1;
}

TEST(Keyboard, EventsReachTheSystemWithTheirFlags) {
    const HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, record_key, GetModuleHandleW(nullptr), 0);
    ASSERT_TRUE(hook);
    const OnExit unhook([hook] { UnhookWindowsHookEx(hook); });

    EXPECT_TRUE(send_key({.virtual_key = 'W', .pressed = true, .extended = false}));
    EXPECT_TRUE(send_key({.virtual_key = VK_UP, .pressed = false, .extended = true}));

    using testing::Pair;
    EXPECT_THAT(hooked_keys,
                testing::ElementsAre(Pair(DWORD{'W'}, DWORD{0}), Pair(DWORD{VK_UP}, DWORD{LLKHF_UP | LLKHF_EXTENDED})));
}

}  // namespace
}  // namespace kivrel::platform
