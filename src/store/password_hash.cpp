#include "store/password_hash.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <semaphore>
#include <stdexcept>

#include "base/usable_cores.h"

namespace store {
namespace {

constexpr unsigned long long kOpsLimit = 2;
constexpr std::size_t kMemLimit = 19u * 1024u * 1024u;
constexpr std::string_view kHashPrefix = "$argon2id$";
constexpr std::ptrdiff_t kMaxHashThreads = 1024;

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium cannot be initialised");
}

// Each hash takes 19 MiB and a core for a while; more at once than there are cores only
// queues work and memory.
class HashSlot {
public:
    HashSlot() { slots().acquire(); }
    ~HashSlot() { slots().release(); }
    HashSlot(const HashSlot&) = delete;
    HashSlot& operator=(const HashSlot&) = delete;

private:
    static std::counting_semaphore<kMaxHashThreads>& slots() {
        static std::counting_semaphore<kMaxHashThreads> semaphore(
            std::clamp<std::ptrdiff_t>(base::usableCores(), 1, kMaxHashThreads));
        return semaphore;
    }
};

}  // namespace

std::optional<std::string> hashPassword(std::string_view password) {
    ensureSodium();
    std::array<char, crypto_pwhash_STRBYTES> out{};
    HashSlot slot;
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
        return std::nullopt;
    return std::string(out.data());
}

bool isPasswordHash(std::string_view stored) {
    return stored.substr(0, kHashPrefix.size()) == kHashPrefix;
}

bool verifyPassword(std::string_view stored, std::string_view password) {
    if (!isPasswordHash(stored)) {
        return stored.size() == password.size() &&
               sodium_memcmp(stored.data(), password.data(), stored.size()) == 0;
    }
    ensureSodium();
    std::array<char, crypto_pwhash_STRBYTES> text{};
    if (stored.size() >= text.size()) return false;
    std::copy(stored.begin(), stored.end(), text.begin());
    HashSlot slot;
    return crypto_pwhash_str_verify(text.data(), password.data(), password.size()) == 0;
}

}  // namespace store
