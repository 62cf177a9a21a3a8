#include "presets/exchange/fake_server.h"

namespace kivrel {
namespace {

using testing::ElementsAre;
using testing::Pair;

constexpr std::string_view empty_listing = R"(<d:multistatus xmlns:d="DAV:"/>)";
constexpr std::string_view found_file = R"(<d:multistatus xmlns:d="DAV:"><d:response>
    <d:href>/dav/share/preset/a%20b/binding_config.json</d:href><d:propstat><d:prop/></d:propstat>
    </d:response></d:multistatus>)";

class Request : public testing::Test {
protected:
    const PathParts file{"share", "preset", "a b", "binding_config.json"};
};
using Operations = Request;

std::string header(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

TEST_F(Request, SendsAuthenticatedRequestsBelowTheBaseUrl) {
    TestClient server;
    server.transport->answer(207, "<x/>", {{"ETag", "1"}, {"etag", "2"}, {"ETag", "3"}});
    const WebDavResponse response =
        server.client.request("PROPFIND", file, {.data = "body", .headers = {{"user-agent", "mine"}, {"Depth", "0"}}});
    EXPECT_EQ(response.status, 207);
    EXPECT_EQ(response.data.octets, "<x/>");
    EXPECT_THAT(response.headers, ElementsAre(Pair("ETag", "3"), Pair("etag", "2")));
    const HttpRequest& sent = server.transport->requests.at(0);
    EXPECT_EQ(sent.method, "PROPFIND");
    EXPECT_EQ(sent.url, "https://dav.example.test/dav/share/preset/a%20b/binding_config.json");
    EXPECT_EQ(sent.body, "body");
    EXPECT_EQ(sent.timeout.count(), 8.0);
    EXPECT_THAT(sent.headers, ElementsAre(Pair("Authorization", "Basic a2l2cmVsOnMzY3JldA=="),
                                          Pair("Accept", "application/json, application/xml, text/xml, */*"),
                                          Pair("user-agent", "mine"), Pair("Depth", "0")));
    EXPECT_EQ(server.transport->read_limits.at(0), 4'194'305);
}

TEST_F(Request, ReadsAtMostItsLimit) {
    ControllerPresetNetworkConfig config = test_config();
    config.maximum_binding_bytes = {1000};
    config.maximum_bundle_bytes = {2000};
    TestClient server(config);
    server.transport->answer(201, std::string(2'097'152, 'x'));
    server.transport->answer(200, std::string(2'097'153, 'x'));
    EXPECT_EQ(server.client.request("GET", file).data.octets.size(), 2'097'152);
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.request("GET", file); }), "WebDAV 响应超过允许大小");
    EXPECT_EQ(server.transport->read_limits.at(0), 2'097'153);
}

TEST_F(Request, MapsFailuresToTheFamily) {
    struct Case {
        ScriptedTransport::Answer answer;
        bool uncertain;
        const char* message;
    };
    const auto status = [](int code) { return [code]() -> HttpResponse { throw HttpStatusFailure(code); }; };
    const auto broken = []() -> HttpResponse { throw TransportFailure("timed out"); };
    for (const auto& [answer, uncertain, message] : {
             Case{status(403), false, "WebDAV 目录没有所需权限"},
             Case{status(404), false, "WebDAV 对象不存在"},
             Case{status(409), false, "WebDAV 目标冲突"},
             Case{status(412), true, "WebDAV 目标冲突"},
             Case{status(401), false, "WebDAV 请求失败，HTTP 401"},
             Case{status(500), false, "WebDAV 请求失败，HTTP 500"},
             Case{status(301), false, "WebDAV 请求失败，HTTP 301"},
             Case{broken, false, "WebDAV 网络连接失败"},
             Case{broken, true, "WebDAV 上传结果不确定"},
         }) {
        TestClient server;
        server.transport->answers.push_back(answer);
        try {
            server.client.request("PUT", file, {.uncertain_on_transport_error = uncertain});
            ADD_FAILURE() << message;
        } catch (const WebDavError& error) {
            EXPECT_EQ(error.message(), message);
            // The failure that led to it stays attached as its cause.
            EXPECT_ANY_THROW(std::rethrow_if_nested(error)) << message;
        }
    }
}

TEST_F(Request, KindOfErrorDecidesWhoCatchesIt) {
    TestClient server;
    server.transport->fail(HttpStatusFailure(404));
    server.transport->fail(HttpStatusFailure(409));
    server.transport->fail(TransportFailure("reset"));
    EXPECT_THROW(server.client.request("GET", file), WebDavNotFoundError);
    EXPECT_THROW(server.client.request("GET", file), WebDavConflictError);
    EXPECT_THROW(server.client.request("PUT", file, {.uncertain_on_transport_error = true}),
                 WebDavUncertainResultError);
}

TEST_F(Request, SendsNothingWithoutCredentialsOrHost) {
    for (auto [username, password] : {std::pair{"kivrel", ""}, std::pair{"", "s3cret"}}) {
        ControllerPresetNetworkConfig config = test_config();
        config.username = username;
        config.password = password;
        TestClient server(config);
        EXPECT_EQ(message_of<WebDavConfigurationError>([&] { server.client.get_bytes(file, std::nullopt); }),
                  "WebDAV 客户端凭据未配置");
        EXPECT_THAT(server.transport->requests, testing::IsEmpty());
    }
    const ControllerPresetNetworkConfig config = test_config("https://");
    const auto transport = std::make_shared<ScriptedTransport>();
    WebDavPresetClient client(config, WebDavPresetClient::check_base_url(config.base_url, ""), transport);
    EXPECT_EQ(message_of<WebDavConfigurationError>([&] { client.exists(file); }), "WebDAV 地址必须使用固定 HTTPS 主机");
    EXPECT_THAT(transport->requests, testing::IsEmpty());
}

TEST_F(Operations, TestTheStatusTheyExpect) {
    TestClient server;
    ScriptedTransport& transport = *server.transport;
    transport.answer(200, empty_listing);
    transport.answer(200, empty_listing);
    transport.answer(207, empty_listing);
    transport.answer(201, "x");
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.list_directory(file); }), "WebDAV 列目录返回异常状态: 200");
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.stat(file); }), "WebDAV 读取元数据返回异常状态: 200");
    EXPECT_EQ(message_of<WebDavNotFoundError>([&] { server.client.stat(file); }), "WebDAV 对象不存在");
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.get_bytes(file, std::nullopt); }),
              "WebDAV 下载返回异常状态: 201");
    EXPECT_EQ(header(transport.requests.at(0), "Depth"), "1");
    EXPECT_EQ(header(transport.requests.at(1), "Depth"), "0");
    EXPECT_EQ(header(transport.requests.at(0), "Content-Type"), "application/xml; charset=utf-8");
    EXPECT_EQ(transport.requests.at(0).body, std::string(propfind_body));
    EXPECT_EQ(propfind_body.size(), 194);
}

TEST_F(Operations, ExistsPassesEveryOtherError) {
    TestClient server;
    server.transport->answer(207, found_file);
    server.transport->fail(HttpStatusFailure(404));
    server.transport->fail(HttpStatusFailure(403));
    EXPECT_TRUE(server.client.exists(file));
    EXPECT_FALSE(server.client.exists(file));
    EXPECT_THROW(server.client.exists(file), WebDavPermissionError);
    EXPECT_THROW(server.client.exists({}), WebDavConfigurationError);
}

TEST_F(Operations, DownloadWithinTheLimit) {
    ControllerPresetNetworkConfig config = test_config();
    config.maximum_binding_bytes = {4};
    TestClient server(config);
    for (const char* body : {"four", "fives", "12345678", "123456789"}) server.transport->answer(200, body);
    EXPECT_EQ(server.client.get_bytes(file, 0).octets, "four");
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.get_bytes(file, std::nullopt); }),
              "WebDAV 下载内容超过允许大小");
    EXPECT_EQ(server.client.get_bytes(file, 8).octets, "12345678");
    EXPECT_THROW(server.client.get_bytes(file, 8), WebDavError);
}

TEST_F(Operations, UploadOnlyWhereNothingIs) {
    TestClient server;
    ScriptedTransport& transport = *server.transport;
    transport.answer(207, found_file);
    EXPECT_EQ(message_of<WebDavConflictError>([&] { server.client.put_if_absent(file, "{}", "application/json"); }),
              "WebDAV 目标文件已存在");
    EXPECT_EQ(transport.requests.size(), 1);

    transport.fail(HttpStatusFailure(404));
    transport.answer(202);
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.put_if_absent(file, "{}", "text/plain"); }),
              "WebDAV 上传返回异常状态: 202");
    const HttpRequest& put = transport.requests.at(2);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, "{}");
    EXPECT_EQ(header(put, "If-None-Match"), "*");
    EXPECT_EQ(header(put, "Content-Type"), "text/plain");

    transport.fail(TransportFailure("timed out"));
    EXPECT_EQ(message_of<WebDavError>([&] { server.client.put_if_absent(file, "{}", "application/json"); }),
              "WebDAV 网络连接失败");
    transport.answer(207, empty_listing);
    transport.fail(TransportFailure("timed out"));
    EXPECT_THROW(server.client.put_if_absent(file, "{}", "application/json"), WebDavUncertainResultError);
    transport.answer(207, empty_listing);
    transport.answer(204);
    EXPECT_EQ(server.client.put_if_absent(file, "{}", "application/json"), WebDavPutResult{204});
}

TEST_F(Operations, NameTheirFolders) {
    ControllerPresetNetworkConfig config = test_config();
    config.shared_root = {"a", "b"};
    const TestClient server(config);
    EXPECT_EQ(server.client.preset_root(), (PathParts{"a", "b", "preset"}));
    EXPECT_EQ(server.client.submission_root(), (PathParts{"a", "b", "custompreset"}));
}

}  // namespace
}  // namespace kivrel
