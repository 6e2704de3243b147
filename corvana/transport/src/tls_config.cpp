#include "tls_config.hpp"

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>

#include "log.hpp"

namespace corvana_transport::websocket {

namespace ssl = boost::asio::ssl;

TlsConfig::TlsConfig(const TlsOptions& options) : context_(ssl::context::tls_client) {
    SSL_CTX* native = context_.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    context_.set_verify_mode(ssl::verify_peer);

    // A missing store leaves nothing trusted: every connect then fails verification, which
    // says more than failing here would.
    boost::system::error_code error;
    context_.set_default_verify_paths(error);
    if (error)
        log::warn(log_target, "TLS trust store not loaded: {}", error.message());
    if (!options.extra_roots_pem.empty()) {
        context_.add_certificate_authority(boost::asio::buffer(options.extra_roots_pem), error);
        if (error)
            log::warn(log_target, "TLS extra roots not loaded: {}",
                        error.message());
    }
}

const std::shared_ptr<TlsConfig>& TlsCell::get(const TlsOptions& options) {
    std::call_once(once, [&] { config = std::make_shared<TlsConfig>(options); });
    return config;
}

}  // namespace corvana_transport::websocket
