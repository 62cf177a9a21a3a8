#include <fmt/format.h>

#include "presets/exchange/fake_server.h"
#include "presets/exchange/multistatus.h"
#include "presets/mutator.h"
#include "support/text.h"

namespace kivrel {
namespace {

std::string response(std::string_view href, std::string_view properties = "<d:resourcetype/>",
                     std::string_view status = "HTTP/1.1 200 OK") {
    return fmt::format(
        "<d:response><d:href>{}</d:href><d:propstat><d:prop>{}</d:prop><d:status>{}</d:status>"
        "</d:propstat></d:response>",
        href, properties, status);
}

std::string listing(const std::string& responses) {
    return R"(<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">)" + responses + "</d:multistatus>";
}

class Multistatus : public testing::Test {
protected:
    std::vector<WebDavEntry> children(const std::string& body) const {
        return server.client.parse_multistatus(body, folder, /*children_only=*/true);
    }
    std::vector<std::string> child_names(const std::string& body) const {
        std::vector<std::string> names;
        for (const WebDavEntry& entry : children(body)) names.push_back(entry.name);
        return names;
    }
    std::string refusal(const std::string& body, bool children_only = true) const {
        return message_of<WebDavError>([&] { server.client.parse_multistatus(body, folder, children_only); });
    }

    const PathParts folder{"share", "preset"};
    TestClient server;
};

TEST_F(Multistatus, ListsTheDirectChildrenInOrder) {
    const std::string body = listing(
        response("/dav/share/preset/a%20b",
                 "<d:getcontentlength> 42 </d:getcontentlength>"
                 "<d:getetag> \"e1\" </d:getetag>"
                 "<d:getlastmodified>Mon</d:getlastmodified>") +
        response("/dav/share/preset/") +
        response("https://DAV.example.TEST/dav/share/preset/sub/", "<d:resourcetype><d:collection/></d:resourcetype>") +
        response("/dav/share/preset/sub/deeper") + response("/dav/share/preset/x%2Fy") +
        "<d:response><d:href>/dav/share/preset/noprops</d:href></d:response>" +
        "<d:response><d:href></d:href></d:response><d:other/>");
    const std::vector<WebDavEntry> entries = children(body);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0], (WebDavEntry{.name = "a b",
                                       .path_parts = {"share", "preset", "a b"},
                                       .is_collection = false,
                                       .size = ContentLength::parse("42"),
                                       .etag = "\"e1\"",
                                       .last_modified = "Mon"}));
    EXPECT_EQ(entries[1].name, "sub");
    EXPECT_TRUE(entries[1].is_collection);
    EXPECT_EQ(entries[1].size, std::nullopt);
}

TEST_F(Multistatus, GivesTheObjectItselfWithoutChildrenOnly) {
    const std::string body = listing(response("/dav/share/preset/child") + response("/dav/share/preset"));
    const auto entries = server.client.parse_multistatus(body, folder, /*children_only=*/false);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].path_parts, (PathParts{"share", "preset", "child"}));
    EXPECT_EQ(entries[1].name, "preset");
    EXPECT_EQ(entries[1].path_parts, folder);
    EXPECT_EQ(refusal(listing(response("/dav/share/preset/a/b")), false), "WebDAV 目录包含非法名称");
    EXPECT_EQ(refusal(listing(response("/dav/share/preset/x%2Fy")), false), "WebDAV 目录包含非法名称");
}

TEST_F(Multistatus, MayListTheBaseFolderItself) {
    const auto entries = server.client.parse_multistatus(listing(response("/dav/") + response("/dav/f")), {}, false);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, "");
    EXPECT_EQ(entries[1].path_parts, PathParts{"f"});
}

TEST_F(Multistatus, ReadsSizesAsTheyAreWritten) {
    const auto size_of = [&](std::string_view properties) {
        return children(listing(response("/dav/share/preset/f", properties))).at(0).size;
    };
    EXPECT_EQ(size_of("<d:getcontentlength>0</d:getcontentlength>"), ContentLength::parse("0"));
    EXPECT_EQ(size_of("<d:getcontentlength>-1</d:getcontentlength>"), ContentLength::parse("-1"));
    EXPECT_EQ(size_of("<d:getcontentlength>99999999999999999999999</d:getcontentlength>")->decimal(),
              "99999999999999999999999");
    EXPECT_EQ(size_of("<d:getcontentlength>ab</d:getcontentlength>"), std::nullopt);
    EXPECT_EQ(size_of("<d:getcontentlength></d:getcontentlength>"), std::nullopt);
    EXPECT_EQ(size_of("<d:getcontentlength>4<d:x/>2</d:getcontentlength>"), ContentLength::parse("4"));
    EXPECT_EQ(size_of("<d:getcontentlength><![CDATA[7]]></d:getcontentlength>"), ContentLength::parse("7"));
}

TEST_F(Multistatus, TakesTheFoundPropertiesWhereverTheyStand) {
    const std::string missing = R"(<d:propstat><d:prop><d:getcontentlength/><d:resourcetype/></d:prop>
        <d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>)";
    const std::string found = R"(<d:propstat><d:prop><d:getcontentlength>5</d:getcontentlength>
        <d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>)";
    const auto first = [&](const std::string& propstats) {
        return children(listing("<d:response><d:href>/dav/share/preset/f</d:href>" + propstats + "</d:response>"))
            .at(0);
    };
    const WebDavEntry behind = first(missing + found);
    EXPECT_TRUE(behind.is_collection);
    EXPECT_EQ(behind.size, ContentLength::parse("5"));
    EXPECT_EQ(first(missing).size, std::nullopt);
    EXPECT_EQ(first(R"(<d:propstat><d:prop><d:getetag>e</d:getetag></d:prop></d:propstat>)" + found).etag, "e");
}

TEST_F(Multistatus, MatchesNamesByNamespaceNotPrefix) {
    const std::string body = R"(<m:multistatus xmlns:m="DAV:" xmlns:o="other:"><m:response>
        <o:href>/elsewhere</o:href><m:href>/dav/share/preset/f</m:href>
        <m:propstat><m:prop><o:getcontentlength>9</o:getcontentlength></m:prop></m:propstat></m:response>
        <o:response><m:href>/elsewhere</m:href></o:response></m:multistatus>)";
    const auto entries = children(body);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, "f");
    EXPECT_EQ(entries[0].size, std::nullopt);
}

TEST_F(Multistatus, RefusesWhatAServerShouldNotName) {
    struct Case {
        std::string href;
        const char* message;
    };
    for (const auto& [href, message] : {
             Case{"https://other.test/dav/share/preset/f", "WebDAV 目录包含跨主机对象"},
             Case{"http://dav.example.test/dav/share/preset/f", "WebDAV 目录包含跨主机对象"},
             Case{"https://dav.example.test:443/dav/share/preset/f", "WebDAV 目录包含跨主机对象"},
             Case{"//dav.example.test/dav/share/preset/f", "WebDAV 目录包含跨主机对象"},
             Case{"/dav/share/PRESET/f", "WebDAV 目录响应超出请求路径"},
             Case{"/dav/share/presets", "WebDAV 目录响应超出请求路径"},
             Case{"/dav/share/preset/..", "WebDAV 目录包含非法名称"},
             Case{"/dav/share/preset/%2E%2E", "WebDAV 目录包含非法名称"},
             Case{"/dav/share/preset/.", "WebDAV 目录包含非法名称"},
             Case{"/dav/share/preset/a%5Cb", "WebDAV 目录包含非法名称"},
             Case{"/dav/share/preset/a%09b", "WebDAV 目录包含非法名称"},
             Case{"/dav/share/preset/a%00b", "WebDAV 目录包含非法名称"},
         }) {
        // Even a response without properties fails the whole listing.
        const std::string bare = "<d:response><d:href>" + href + "</d:href></d:response>";
        EXPECT_EQ(refusal(listing(response("/dav/share/preset/ok") + bare)), message) << href;
    }
    EXPECT_EQ(child_names(listing(response("/dav/share/preset/a%7Fb") + response("/dav/share/preset/%FF中"))),
              (std::vector<std::string>{"a\x7F"
                                        "b",
                                        "\uFFFD中"}));
}

TEST_F(Multistatus, RefusesMalformedAndHostileXml) {
    const std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">
        <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
        <d:multistatus xmlns:d="DAV:"><d:response><d:href>&c;</d:href></d:response></d:multistatus>)";
    const std::string external = R"(<!DOCTYPE d SYSTEM "file:///etc/passwd"><d:multistatus xmlns:d="DAV:"/>)";
    std::string deep = R"(<d:multistatus xmlns:d="DAV:">)";
    for (int level = 0; level < 100'000; ++level) deep += "<d:x>";
    for (int level = 0; level < 100'000; ++level) deep += "</d:x>";
    deep += "</d:multistatus>";
    for (const std::string& body : {std::string(), std::string("plain text"), listing("<d:response>"),
                                    std::string("<x:a/>"), bomb, external, deep}) {
        EXPECT_EQ(refusal(body), "WebDAV 目录 XML 无效") << body.substr(0, 40);
    }
    try {
        children("not xml");
    } catch (const WebDavError& error) {
        EXPECT_THROW(std::rethrow_if_nested(error), ValueError);
    }
    EXPECT_THAT(children(R"(<a xmlns="other:"><b/></a>)"), testing::IsEmpty());
}

TEST_F(Multistatus, SurvivesDamagedAnswers) {
    Mutator answers(listing(response("/dav/share/preset/a%20b", "<d:getcontentlength>42</d:getcontentlength>") +
                            response("https://dav.example.test/dav/share/preset/c/",
                                     "<d:resourcetype><d:collection/></d:resourcetype><d:getetag>\"e\"</d:getetag>")));
    for (int round = 0; round < 2000; ++round) {
        for (const bool children_only : {true, false}) {
            try {
                for (const WebDavEntry& entry :
                     server.client.parse_multistatus(answers.next(), folder, children_only)) {
                    EXPECT_TRUE(is_utf8(entry.name) && is_utf8(entry.etag) && is_utf8(entry.last_modified));
                    EXPECT_EQ(entry.path_parts.back(), entry.name);
                    EXPECT_NO_THROW(WebDavPresetClient::validate_parts(entry.path_parts));
                }
            } catch (const WebDavError&) {
                // Refusing the whole answer is one of the two sound outcomes.
            }
        }
    }
}

}  // namespace
}  // namespace kivrel
