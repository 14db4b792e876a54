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
    std::string tag;
    if (n < 0) n = 0;
    tag.reserve(static_cast<std::size_t>(n) + 1);
    while (static_cast<int>(tag.size()) <= n) tag += kAlphabet[randombytes_uniform(32)];
    return tag;
}

}  // namespace engine
