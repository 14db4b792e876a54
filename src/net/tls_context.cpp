#include "net/tls_context.h"

#include <openssl/err.h>

#include <stdexcept>
#include <string>

namespace net {
namespace {

// Mozilla's "intermediate" list for TLS 1.2; TLS 1.3 keeps OpenSSL's own suites.
constexpr const char* kIntermediateCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
// A session resumed must have been made by this server.
constexpr unsigned char kSessionContext[] = "velorin";
// Any address will do as the mark: only whether it is set is read.
char kLetThrough;

std::string lastError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unusable";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// OpenSSL asks for the certificate only when the session is not resumed, before the
// key exchange and the signature.
int certificateWanted(SSL* ssl, void*) { return SSL_get_app_data(ssl) == &kLetThrough ? 1 : -1; }

}  // namespace

TlsContext makeTlsContext(const TlsFiles& files) {
    TlsContext context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    if (!context) throw std::runtime_error("TLS: no context: " + lastError());
    SSL_CTX* native = context.get();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // OpenSSL's workarounds for known client bugs; no renegotiation, whose
    // handshakes would bypass the handshake threads.
    SSL_CTX_set_options(native, SSL_OP_ALL | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // An idle connection keeps no record buffers; a write may be retried from another copy.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_set_cipher_list(native, kIntermediateCiphers) != 1)
        throw std::runtime_error("TLS: cipher list refused: " + lastError());
    // Resumption by ticket only: the key is the context's, nothing is kept per client,
    // and a flood of TLS 1.2 handshakes cannot fill a cache.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_session_id_context(native, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_cert_cb(native, &certificateWanted, nullptr);
    if (SSL_CTX_use_certificate_chain_file(native, files.certificate.c_str()) != 1)
        throw std::runtime_error("TLS certificate " + files.certificate.string() + ": " + lastError());
    if (SSL_CTX_use_PrivateKey_file(native, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS key " + files.key.string() + ": " + lastError());
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("TLS key " + files.key.string() + " does not belong to " + files.certificate.string());
    return context;
}

void letFullHandshakeThrough(SSL* ssl) { SSL_set_app_data(ssl, &kLetThrough); }

}  // namespace net
