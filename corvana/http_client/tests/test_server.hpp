#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_test_service/tls_test_authority.hpp"

namespace corvana_http_client::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
    std::string method;
    std::string target;
    Headers headers;  // as sent, in order
    std::string body;

    // The first value of the header named `name`, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    unsigned status = 200;
    Headers headers;
    std::string body;
    bool never_answer = false;  // read the request, then stay silent until the server stops
};

using mivo_test_service::TlsIdentity;

// An HTTP/1.1 server on 127.0.0.1 with a port the system picks, one thread per connection.
// Keeps connections alive and answers 100 Continue, so connection reuse can be observed.
class TestServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    // Speaks HTTPS with `tls`, plain HTTP without.
    explicit TestServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path) const;  // path starts with '/'; the scheme it speaks

    std::size_t hits() const;         // requests read
    std::size_t connections() const;  // connections accepted
    std::vector<ReceivedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvana_http_client::testing
