/*
 * Turns a script's text into the name Redis files it under: one SHA-1 pass, then two hex
 * characters per byte, high half first, so 0x0a gives "0a".
 */
#include "redis/script_digest.h"

#include <openssl/sha.h>

namespace redis {

std::string scriptDigest(std::string_view source) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * SHA_DIGEST_LENGTH);
    for (const unsigned char byte : digest) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0f];
    }
    return out;
}

}  // namespace redis
