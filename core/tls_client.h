// The client side of TLS for the mail protocols: one verified context
// (TLS 1.2 or later, the system trust store, which honours SSL_CERT_FILE and
// SSL_CERT_DIR) and the server name checks of one connection.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

namespace pimo::tls_client {

// Peer verification is always on; there is no way to turn it off. One
// context is shared by the connections of the process (everything per
// connection is set on its SSL object) and built again once SSL_CERT_FILE or
// SSL_CERT_DIR, or the file or folder they name, has changed. Thread-safe.
std::shared_ptr<boost::asio::ssl::context> verified_context();

// SNI and certificate name verification for `host` (an IP address literal is
// checked against the certificate's addresses). False when the name cannot
// be set.
bool configure_peer_name(SSL* ssl, const std::string& host);

// The handshake error followed by the certificate verification failure, when
// there was one ("...: certificate has expired").
std::string handshake_error_text(SSL* ssl, const boost::system::error_code& ec);

}  // namespace pimo::tls_client
