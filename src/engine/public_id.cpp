/*
 * Turns a usertag into a 32-character id: a keyed libsodium hash of 20 bytes, written five bits at
 * a time. The key lives in a function-local static, so equal tags give equal ids within one
 * process.
 */
#include "engine/public_id.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace engine {
namespace {

constexpr char kAlphabet[] = "bcdefghijklmnopqrstuvwxy12345678";
constexpr std::size_t kIdLength = 32;  // 5 bits a character: 160 bits of hash

const std::array<unsigned char, crypto_generichash_KEYBYTES>& processKey() {
    // Initialised once even when threads race here; if it throws, the next call tries again.
    static const auto key = [] {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        std::array<unsigned char, crypto_generichash_KEYBYTES> drawn{};
        randombytes_buf(drawn.data(), drawn.size());
        return drawn;
    }();
    return key;
}

}  // namespace

std::string publicIdOf(std::string_view tag) {
    if (tag.empty()) return {};
    const auto& key = processKey();
    std::array<unsigned char, kIdLength * 5 / 8> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(tag.data()), tag.size(),
                       key.data(), key.size());
    std::string id;
    id.reserve(kIdLength);
    unsigned buffer = 0;
    int bits = 0;
    for (const unsigned char byte : hash) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // Bits left over carry into the next byte: 8 bits give one letter and leave 3, the next
        // byte makes 11, giving two letters and leaving 1. After 20 bytes nothing is left.
        while (bits >= 5) {
            bits -= 5;
            id += kAlphabet[(buffer >> bits) & 31u];
        }
    }
    return id;
}

}  // namespace engine
