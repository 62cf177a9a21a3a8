// A transport that records what the client sends and answers from a script, for the client's tests.
#pragma once

#include <gmock/gmock.h>

#include <deque>
#include <functional>
#include <memory>

#include "presets/exchange/dav_client.h"

namespace kivrel {

inline constexpr std::string_view test_host = "dav.example.test";

/// Each answer is a response, or a function that throws what the transport would.
class ScriptedTransport : public HttpTransport {
public:
    using Answer = std::function<HttpResponse()>;

    HttpResponse exchange(const HttpRequest& request, std::size_t read_limit) override {
        requests.push_back(request);
        read_limits.push_back(read_limit);
        if (answers.empty()) throw TransportFailure("no answer left");
        const Answer answer = answers.front();
        answers.pop_front();
        HttpResponse response = answer();
        if (response.body.size() > read_limit) response.body.resize(read_limit);
        return response;
    }

    void answer(int status, std::string_view body = {}, HttpHeaders headers = {}) {
        answers.emplace_back([=, body = std::string(body)] { return HttpResponse{status, headers, body}; });
    }
    void fail(auto error) {
        answers.emplace_back([=]() -> HttpResponse { throw error; });
    }

    std::deque<Answer> answers;
    std::vector<HttpRequest> requests;
    std::vector<std::size_t> read_limits;
};

inline ControllerPresetNetworkConfig test_config(std::string base_url = "https://dav.example.test/dav/") {
    return {.base_url = std::move(base_url), .shared_root = {"share"}, .username = "kivrel", .password = "s3cret"};
}

struct TestClient {
    explicit TestClient(ControllerPresetNetworkConfig config = test_config())
        : transport(std::make_shared<ScriptedTransport>()),
          client(config, WebDavPresetClient::check_base_url(config.base_url, test_host), transport) {}

    std::shared_ptr<ScriptedTransport> transport;
    WebDavPresetClient client;
};

/// The message of what `action` throws, which must be of type `Thrown`.
template <class Thrown>
std::string message_of(auto action) {
    try {
        action();
    } catch (const Thrown& error) {
        return error.message();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

}  // namespace kivrel
