#include "support/path.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kivrel {
namespace {

using namespace std::string_literals;

std::string respelled(std::string_view text) {
    std::string result = path_text(path_from(text));
    std::ranges::replace(result, '\\', '/');
    return result;
}

TEST(Path, KeepsEveryCharacter) {
    for (const std::string& text : {"预设/é/🎮"s, "a\0b"s, "half \xED\xA0\x80 a pair"s, "a/C:/b"s, "/a/../b"s, "/"s}) {
        EXPECT_EQ(respelled(text), text);
    }
    EXPECT_EQ(path_from("预设🎮"), Path(u8"预设🎮"));
}

TEST(Path, DropsWhatSaysNothing) {
    EXPECT_EQ(respelled("./a//./b/"), "a/b");
    EXPECT_EQ(respelled(""), ".");
}

TEST(Path, AnOverlongSlashSeparatesNothing) { EXPECT_FALSE(path_from("..\xC0\xAFx").has_parent_path()); }

TEST(Path, HasOnlySoManyAncestors) {
    EXPECT_EQ(ancestor(path_from("/a/b/c"), 3), path_from("/"));
    EXPECT_EQ(ancestor(path_from("a/b/c"), 3), path_from("."));
    EXPECT_EQ(ancestor(path_from("/a/b"), 3), std::nullopt);
}

}  // namespace
}  // namespace kivrel
