// TLS on loopback for tests: a self-signed certificate made on the spot, and a blocking
// client that reads with a time-out (no certificate check: the test made it).
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

enum class KeyType { P256, Rsa2048 };

// Writes a fresh key and a certificate for it, valid for a day, naming commonName.
void writeSelfSignedCertificate(const std::filesystem::path& certificate, const std::filesystem::path& key,
                                const std::string& commonName, KeyType type = KeyType::P256);

struct TlsClientOptions {
    const char* sourceAddress = nullptr;
    SSL_SESSION* resume = nullptr;  // offered for resumption; not taken over
    int maxVersion = 0;             // TLS1_2_VERSION, say; 0: the newest
    int receiveBuffer = 0;          // SO_RCVBUF before connecting; 0: the system's
};

class TlsClient {
public:
    // Connects to 127.0.0.1:port and finishes the handshake; throws std::runtime_error when either fails.
    explicit TlsClient(unsigned short port, const char* sourceAddress = nullptr)
        : TlsClient(port, TlsClientOptions{.sourceAddress = sourceAddress}) {}
    TlsClient(unsigned short port, const TlsClientOptions& options);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    bool send(std::string_view bytes);
    // Reads until the bytes hold `text`, the server closes, or the time-out; true when found.
    bool readUntil(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the server closes or the time-out; true when it closed.
    bool readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    const std::string& bytes() const { return m_bytes; }
    // The common name of the certificate the server showed.
    std::string peerCommonName() const;
    std::string protocol() const { return SSL_get_version(m_ssl); }
    bool resumed() const { return SSL_session_reused(m_ssl) == 1; }
    // The session to resume from, with the tickets read so far; the caller frees it.
    SSL_SESSION* session() const { return SSL_get1_session(m_ssl); }

private:
    // False once the server has closed or the time-out passed.
    bool readSome(std::chrono::steady_clock::time_point until);

    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_bytes;
    bool m_shaken = false;
    bool m_closed = false;
};

}  // namespace testing_support
