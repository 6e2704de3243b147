#pragma once

#include <boost/asio/ssl/context.hpp>

#include "websocket_stream.hpp"

namespace corvana_transport::websocket {

// A TLS client configuration shared by the connections of one factory: TLS 1.3 and 1.2, the
// system's trust store plus any extra roots, peer verification on, no client certificate, no
// ALPN. Read-only once built.
class TlsConfig {
  public:
    explicit TlsConfig(const TlsOptions& options);

    boost::asio::ssl::context& context() { return context_; }

  private:
    boost::asio::ssl::context context_;
};

}  // namespace corvana_transport::websocket
