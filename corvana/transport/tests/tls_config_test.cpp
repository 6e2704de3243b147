#include "tls_config.hpp"

#include <openssl/ssl.h>

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvana_transport::websocket {
namespace {

TEST(TlsConfig, OffersTls12And13AndChecksThePeer) {
    TlsConfig config(TlsOptions{});
    SSL_CTX* native = config.context().native_handle();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(native), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(native) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
}

TEST(TlsConfig, ConnectsStartingTogetherShareOneConfiguration) {
    TlsCell cell;
    const TlsOptions options;
    constexpr int callers = 8;
    std::vector<TlsConfig*> seen(callers, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] { seen[i] = cell.get(options).get(); });
    }
    ASSERT_NE(seen[0], nullptr);
    for (TlsConfig* config : seen) EXPECT_EQ(config, seen[0]);
    // A later connect takes the same one.
    EXPECT_EQ(cell.get(options).get(), seen[0]);
}

}  // namespace
}  // namespace corvana_transport::websocket
