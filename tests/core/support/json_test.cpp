#include <gtest/gtest.h>

#include <string>

#include "support/json_reader.h"
#include "support/json_writer.h"

namespace kivrel {
namespace {

Json parsed(std::string_view text) { return parse_json(text, JsonDialect::python); }

TEST(Json, ARewriteKeepsOrderKindsAndDigits) {
    constexpr std::string_view text = R"({
   "z": [
      5,
      5.0,
      1e-05,
      123456789012345678901234567890,
      NaN,
      -Infinity
   ],
   "名": {
      "empty": {},
      "none": []
   }
})";
    EXPECT_EQ(indented_json(parsed(text), 3), text);
    EXPECT_THROW(parse_json(text, JsonDialect::strict), JsonError);
}

TEST(Json, OnOneLineAsPythonsDefault) {
    EXPECT_EQ(single_line_json(parsed(R"({"ok":false,"名":[1,{},[]],"x":{"a":"\n"}})")),
              R"({"ok": false, "名": [1, {}, []], "x": {"a": "\n"}})");
    EXPECT_THROW(single_line_json(parsed("[NaN]")), ValueError);
}

TEST(Json, OnlyPythonsSpellingsOfNonFiniteNumbersPass) {
    for (const char* text : {"Inf", "-NaN", "nan", "NaN.5", "Infinitye1", "NInfinity", "Infinit"}) {
        EXPECT_THROW(parsed(text), JsonError) << text;
    }
}

TEST(Json, NumbersWrittenLongKeepTheirPlaceAmongOtherTokens) {
    EXPECT_EQ(indented_json(parsed(R"([-Infinity, {"0e400\"": 1e-400}, 0e400])"), 0),
              "[\n-Infinity,\n{\n\"0e400\\\"\": 0.0\n},\n0.0\n]");
    // Short numbers and non-finite ones stand between those written long, each read as it stands.
    EXPECT_EQ(indented_json(parsed("[0e400, 5, -12, NaN, 123, -Infinity, -1e-400, 1]"), 0),
              "[\n0.0,\n5,\n-12,\nNaN,\n123,\n-Infinity,\n-0.0,\n1\n]");
    const auto message = [](std::string_view text) {
        try {
            parsed(text);
        } catch (const JsonError& error) {
            return std::string(error.what());
        }
        return std::string("read");
    };
    // Beside one that the reader takes as it is written, a malformed number gets the same refusal.
    for (const char* tail : {"1.e5]", "1e+]", "-]", "01]", "1e5e5]", "1.5.3]", "--12]", "--1]"}) {
        EXPECT_EQ(message(std::string("[0e400, ") + tail), message(std::string("[1e300, ") + tail)) << tail;
    }
}

TEST(Json, ComparesAsPython) {
    EXPECT_TRUE(parsed(R"({"a": [1, 0, 1e20], "b": null})") ==
                parsed(R"({"b": null, "a": [true, -0.0, 100000000000000000000]})"));
    EXPECT_FALSE(parsed("9007199254740993") == parsed("9007199254740992.0"));
    EXPECT_FALSE(parsed("NaN") == parsed("NaN"));
    EXPECT_FALSE(parsed("[1, 2]") == parsed("[2, 1]"));
    EXPECT_FALSE(parsed("0") == parsed("null"));
    EXPECT_FALSE(parsed("1") == parsed(R"("1")"));
}

TEST(Json, IsTrueAsInPython) {
    for (const char* text : {"null", "false", "0", "-0.0", R"("")", "[]", "{}"}) EXPECT_FALSE(parsed(text).truthy());
    for (const char* text : {"NaN", "-1", R"("0")", "[0]", R"({"": 0})"}) EXPECT_TRUE(parsed(text).truthy());
}

}  // namespace
}  // namespace kivrel
