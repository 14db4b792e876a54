// The server's TLS settings and certificate, one context per reading of the files.
// A full handshake (the certificate's signature) stops before its costly step until the
// connection is let through, so that returning clients, whose resumed handshakes cost
// little, never wait behind a queue of new ones.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

namespace net {

struct TlsFiles {
    std::filesystem::path certificate;  // PEM, the chain after the certificate
    std::filesystem::path key;          // PEM: RSA or ECDSA
};

using TlsContext = std::shared_ptr<SSL_CTX>;

// Throws std::runtime_error naming the file when the certificate or key cannot be used.
TlsContext makeTlsContext(const TlsFiles& files);

// SSL_do_handshake on a connection of such a context ends with SSL_ERROR_WANT_X509_LOOKUP
// where a full handshake begins, until this is called; then calling it again goes on.
void letFullHandshakeThrough(SSL* ssl);

}  // namespace net
