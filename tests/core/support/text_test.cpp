#include "support/text.h"

#include <gtest/gtest.h>

namespace kivrel {
namespace {

TEST(Text, ChangesCaseByTheFullRules) {
    EXPECT_EQ(casefold("Straße ΣΑς 游戏"), "strasse σασ 游戏");
    EXPECT_EQ(upper("ﬁle ſ ı"), "FILE S I");
    EXPECT_EQ(lower("ẞÄİ"), "ßäi\xCC\x87");
}

TEST(Text, SplitsLinesAtEveryBoundaryThatPythonKnows) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("a\r\nb\rc\n\nd\u2028e\x1c"), (Lines{"a", "b", "c", "", "d", "e"}));
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("tail"), Lines{"tail"});
}

TEST(Text, ReplacesEachBrokenSequenceOnce) {
    EXPECT_EQ(decode_lossy("x\xE6\xB8y\xF0\x9F\x98"), "x�y�");
    EXPECT_EQ(decode_lossy("\xED\xA0\x80"), "���");
    EXPECT_EQ(decode_lossy("\xC0\xAF游"), "��游");
}

TEST(Text, CutsBetweenCharacters) {
    // These end in the bytes of U+00A0 and U+0085, which are blanks.
    EXPECT_EQ(strip("　à"), "à");
    EXPECT_EQ(strip("a \x85"), "a \x85");
}

}  // namespace
}  // namespace kivrel
