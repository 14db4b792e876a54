#include "engine/random_tag.h"

#include <sodium.h>

#include <stdexcept>

namespace engine {
namespace {

constexpr char kAlphabet[] = "bcdefghijklmnopqrstuvwxy12345678";
static_assert(sizeof kAlphabet - 1 == 32);

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("sodium_init failed");
}

}  // namespace

std::string RandomTag(int n) {
    ensureSodium();
    if (n < 0) n = 0;
    // One draw for the whole tag (each is a system call); 32 divides 256, so the low
    // five bits of a byte pick a letter without bias.
    std::string tag(static_cast<std::size_t>(n) + 1, '\0');
    randombytes_buf(tag.data(), tag.size());
    for (char& c : tag) c = kAlphabet[static_cast<unsigned char>(c) & 31];
    return tag;
}

}  // namespace engine
