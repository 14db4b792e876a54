#include "store/link_string_cipher.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "store/file_io.h"

namespace store {
namespace {

// Wiped when it goes out of scope.
struct SecretKey {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool readKey(const SettingsStore& settings, SecretKey& key) {
    auto bytes = readWholeFile(settings.dir() / kLinkKeyFile, key.bytes.size());
    if (!bytes || bytes->size() != key.bytes.size()) {
        if (bytes) sodium_memzero(bytes->data(), bytes->size());
        return false;
    }
    std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return true;
}

bool readOrMakeKey(const SettingsStore& settings, SecretKey& key) {
    if (readKey(settings, key)) return true;
    if (!settings.openKey(true)) return false;
    SecretKey fresh;
    crypto_secretbox_keygen(fresh.bytes.data());
    // Never replace a key file that is there: values sealed under it would be lost.
    if (createFileOnce(settings.dir() / kLinkKeyFile, fresh.bytes) == CreateOnce::Failed) return false;
    return readKey(settings, key);
}

}  // namespace

bool isSealed(std::string_view stored) { return stored.starts_with(kSealedMarker); }

std::optional<std::string> sealLinkString(const SettingsStore& settings, std::string_view plain) {
    if (!sodiumReady()) return std::nullopt;
    SecretKey key;
    if (!readOrMakeKey(settings, key)) return std::nullopt;

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key.bytes.data());

    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(box.size(), kVariant), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), kVariant);
    text.resize(text.find('\0'));
    return std::string(kSealedMarker) + text;
}

std::optional<std::string> openLinkString(const SettingsStore& settings, std::string_view sealed) {
    if (!isSealed(sealed) || !sodiumReady()) return std::nullopt;
    const std::string_view text = sealed.substr(kSealedMarker.size());

    std::vector<unsigned char> box(text.size());
    std::size_t boxSize = 0;
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxSize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;

    SecretKey key;
    if (!readKey(settings, key)) return std::nullopt;
    const unsigned char* nonce = box.data();
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), cipher, cipherSize, nonce,
                                   key.bytes.data()) != 0)
        return std::nullopt;
    return plain;
}

}  // namespace store
