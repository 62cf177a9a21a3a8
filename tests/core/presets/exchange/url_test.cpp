#include <gmock/gmock.h>

#include "presets/exchange/dav_client.h"

namespace kivrel {
namespace {

constexpr std::string_view host = "dav.example.test";

TEST(PercentDecoding, GivesReplacementCharactersAndKeepsNul) {
    EXPECT_EQ(percent_decode("a%20b%2Fc%e4%b8%ad"), "a b/c中");
    EXPECT_EQ(percent_decode("%FF%e4%b8x"), "\uFFFD\uFFFDx");
    EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3));
    EXPECT_EQ(percent_decode("%%2%G0%"), "%%2%G0%");
    EXPECT_EQ(percent_encode("a b/中~-._%"), "a%20b%2F%E4%B8%AD~-._%25");
}

TEST(UrlSplitting, ReadsTheGenericSyntax) {
    const UrlParts full = split_url("  HTTPS://User@Host:443/a\tb/?q#f");
    EXPECT_EQ(full.scheme, "https");
    EXPECT_EQ(full.authority, "User@Host:443");
    EXPECT_EQ(full.path, "/ab/");
    EXPECT_EQ(full.query, "q");
    EXPECT_EQ(full.fragment, "f");
    EXPECT_EQ(origin_of(full), (Origin{"https", "user@host:443"}));
    const UrlParts relative = split_url("/dav/a:b");
    EXPECT_EQ(relative.scheme, "");
    EXPECT_EQ(relative.authority, std::nullopt);
    EXPECT_EQ(relative.path, "/dav/a:b");
    EXPECT_EQ(split_url("//other/x").authority, "other");
}

TEST(BaseUrl, IsHttpsOnTheOneHost) {
    struct Case {
        const char* base_url;
        const char* base;
        Origin origin;
    };
    for (const auto& [base_url, base, origin] : {
             Case{"https://dav.example.test", "https://dav.example.test", {"https", "dav.example.test"}},
             Case{"https://dav.example.test/", "https://dav.example.test", {"https", "dav.example.test"}},
             Case{"https://dav.example.test/dav//", "https://dav.example.test/dav", {"https", "dav.example.test"}},
             Case{"HTTPS://DAV.Example.test:443/x?#",
                  "https://DAV.Example.test:443/x",
                  {"https", "dav.example.test:443"}},
         }) {
        const ServerAddress address = WebDavPresetClient::check_base_url(base_url, host);
        EXPECT_EQ(address.base_url, base) << base_url;
        EXPECT_EQ(address.origin, origin) << base_url;
    }
    for (const char* refused :
         {"http://dav.example.test", "https://other.test", "https://dav.example.test:8443",
          "https://dav.example.test:0", "https://dav.example.test:99999", "https://dav.example.test:４４３",
          "https://dav.example.test:x", "https://u@dav.example.test", "https://:p@dav.example.test",
          "https://@dav.example.test", "https://dav.example.test/?a", "https://dav.example.test/#a", "dav.example.test",
          ""}) {
        EXPECT_THROW(WebDavPresetClient::check_base_url(refused, host), WebDavConfigurationError) << refused;
    }
    try {
        WebDavPresetClient::check_base_url("https://dav.example.test:44x3", host);
        ADD_FAILURE();
    } catch (const WebDavConfigurationError& error) {
        EXPECT_EQ(error.message(), "WebDAV 地址必须使用固定 HTTPS 主机");
        EXPECT_THROW(std::rethrow_if_nested(error), ValueError);
    }
}

TEST(PathParts, AreSafeSegments) {
    EXPECT_EQ(WebDavPresetClient::validate_parts({"a b", "中", "%", "\x7F"}), (PathParts{"a b", "中", "%", "\x7F"}));
    for (const PathParts& refused :
         std::vector<PathParts>{{""}, {"."}, {".."}, {"a/b"}, {"a\\b"}, {"a\tb"}, {"ok", std::string("a\0b", 3)}}) {
        EXPECT_THROW(
            {
                try {
                    WebDavPresetClient::validate_parts(refused);
                } catch (const WebDavConfigurationError& error) {
                    EXPECT_EQ(error.message(), "WebDAV 路径段无效");
                    throw;
                }
            },
            WebDavConfigurationError);
    }
    EXPECT_THROW(WebDavPresetClient::validate_parts({}), WebDavConfigurationError);
}

TEST(ContentLengths, MayBeNegativeOrBeyondSixtyFourBits) {
    EXPECT_EQ(ContentLength::parse("42")->decimal(), "42");
    EXPECT_EQ(ContentLength::parse("+007")->value(), 7);
    EXPECT_EQ(ContentLength::parse("-1")->value(), -1);
    EXPECT_EQ(ContentLength::parse("-0")->decimal(), "0");
    const auto huge = ContentLength::parse("123456789012345678901234567890");
    EXPECT_EQ(huge->decimal(), "123456789012345678901234567890");
    EXPECT_EQ(huge->value(), std::nullopt);
    EXPECT_FALSE(huge->within(1, 1'048'576));
    EXPECT_TRUE(ContentLength::parse("1048576")->within(1, 1'048'576));
    for (const char* bad : {"", "-", "4 2", "0x10", "1e3", "٤٢"})
        EXPECT_EQ(ContentLength::parse(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kivrel
