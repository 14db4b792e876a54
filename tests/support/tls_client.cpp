/*
 * Writes throwaway certificates and drives a blocking OpenSSL client against a server on loopback.
 * The constructor connects the socket first and runs the handshake over it. After that, readSome
 * is the one place that takes in data: it appends to m_bytes, while readUntil and readUntilClosed
 * call it in a loop against a deadline fixed at their start. m_bytes is never emptied, so a search
 * also finds text from earlier reads.
 */
#include "support/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testing_support {

void writeSelfSignedCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                const std::string& commonName, KeyType type) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(type == KeyType::P256 ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048),
                                                             &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), &X509_free);
    if (!pkey || !x509) throw std::runtime_error("no key or certificate made");
    // Versions are numbered from zero, so 2 stands for X.509 v3.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    // Begins a minute in the past, so that a clock running slightly behind still finds the
    // certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24 * 3600);
    X509_set_pubkey(x509.get(), pkey.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // Issuer equal to subject is what makes it self-signed. The name is copied, so the CN must be
    // in it by now.
    X509_set_issuer_name(x509.get(), name);
    // Signing comes last because the signature covers every field set above; the result is the
    // signature's size, 0 on failure.
    if (X509_sign(x509.get(), pkey.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate not signed");
    auto write = [](const std::filesystem::path& path, auto&& fn) {
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (!file) throw std::runtime_error("cannot write " + path.string());
        // The result is held back until the file is closed, so a failed write does not leave it
        // open.
        const bool ok = fn(file);
        std::fclose(file);
        if (!ok) throw std::runtime_error("cannot write " + path.string());
    };
    write(certificate, [&](std::FILE* f) { return PEM_write_X509(f, x509.get()) == 1; });
    write(key, [&](std::FILE* f) { return PEM_write_PrivateKey(f, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1; });
}

TlsClient::TlsClient(unsigned short port, const TlsClientOptions& options) {
    const char* sourceAddress = options.sourceAddress;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // TCP settles its window scaling while connecting, so the size has to be set before connect.
    if (m_fd >= 0 && options.receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    // The source port stays 0, which leaves its choice to the kernel; only the address is fixed.
    if (m_fd >= 0 && sourceAddress) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            throw std::runtime_error(std::string("cannot bind to ") + sourceAddress);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    // Bounds each blocking receive, those of the handshake included. One that runs out inside
    // SSL_read comes back as SSL_ERROR_WANT_READ.
    timeval wait{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    m_context = SSL_CTX_new(TLS_client_method());
    if (options.maxVersion) SSL_CTX_set_max_proto_version(m_context, options.maxVersion);
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    // Must precede SSL_connect, since the session is offered in the first handshake message.
    if (options.resume) SSL_set_session(m_ssl, options.resume);
    if (SSL_connect(m_ssl) != 1) throw std::runtime_error("no TLS handshake with port " + std::to_string(port));
    m_shaken = true;
}

TlsClient::~TlsClient() {
    // Dropped unshut, OpenSSL takes the session for a broken one, never to resume; no
    // close_notify is written, the server may have gone.
    if (m_shaken) SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    if (m_ssl) SSL_free(m_ssl);
    if (m_context) SSL_CTX_free(m_context);
    // SSL_set_fd leaves the socket with its caller, so SSL_free does not close it.
    if (m_fd >= 0) ::close(m_fd);
}

bool TlsClient::send(std::string_view bytes) {
    return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool TlsClient::readSome(std::chrono::steady_clock::time_point until) {
    if (m_closed) return false;
    // Bytes already decrypted inside OpenSSL do not make the socket readable; polling for them
    // could wait out the deadline with data at hand.
    if (SSL_pending(m_ssl) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    char buffer[16384];
    const int n = SSL_read(m_ssl, buffer, sizeof buffer);
    if (n > 0) {
        m_bytes.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    const int error = SSL_get_error(m_ssl, n);
    if (error == SSL_ERROR_WANT_READ) return true;  // a record without data (a ticket)
    // Both an orderly close and a connection error end here, and no later call reads again.
    m_closed = true;
    return false;
}

bool TlsClient::readUntil(std::string_view text, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Searches all bytes so far, since the text may be split between two reads; text already there
    // needs no read.
    while (m_bytes.find(text) == std::string::npos)
        if (!readSome(until)) return m_bytes.find(text) != std::string::npos;
    return true;
}

bool TlsClient::readUntilClosed(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (readSome(until)) {
    }
    // readSome returns false for a time-out too, so the flag tells the two apart.
    return m_closed;
}

std::string TlsClient::peerCommonName() const {
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    if (!peer) return {};
    // Zero-filled, so a certificate without a common name gives an empty string; a longer name is
    // cut to 255 characters.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
    X509_free(peer);
    return name;
}

}  // namespace testing_support
