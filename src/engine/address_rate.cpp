/*
 * Limits what an address may spend: take removes one token, and a bucket regains tokens with time
 * up to m_burst. The gain is worked out when a bucket is next touched, so no timer runs. refill
 * and sweep rely on the caller holding m_mutex.
 */
#include "engine/address_rate.h"

#include <algorithm>
#include <utility>

namespace engine {
namespace {

// Past this many addresses the full buckets (idle ones) are forgotten.
constexpr std::size_t kSweepAbove = 4096;

}  // namespace

AddressRate::AddressRate(double perSecond, double burst, Clock clock)
    : m_perSecond(perSecond), m_burst(burst), m_clock(std::move(clock)) {}

void AddressRate::refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
    // At 20 a second and a burst of 40, an empty bucket holds 10 after half a second and 40 from
    // two seconds on. A backward time step adds nothing.
    bucket.tokens = std::min(m_burst, bucket.tokens + std::max(0.0, seconds) * m_perSecond);
    bucket.refilled = now;
}

void AddressRate::sweep(std::chrono::steady_clock::time_point now) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(it->second, now);
        // A full bucket equals the one take would create afresh, so forgetting it changes no
        // answer.
        if (it->second.tokens >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

bool AddressRate::take(const std::string& address) {
    if (m_perSecond <= 0) return true;
    const auto now = m_clock();
    std::scoped_lock lock(m_mutex);
    if (m_buckets.size() > kSweepAbove) sweep(now);
    auto [it, fresh] = m_buckets.try_emplace(address, Bucket{m_burst, now});
    Bucket& bucket = it->second;
    if (!fresh) refill(bucket, now);
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
}

bool AddressRate::spent(const std::string& address) const {
    if (m_perSecond <= 0) return false;
    const auto now = m_clock();
    std::scoped_lock lock(m_mutex);
    const auto it = m_buckets.find(address);
    if (it == m_buckets.end()) return false;
    // A copy is refilled; the stored bucket stays as it was.
    Bucket bucket = it->second;
    refill(bucket, now);
    return bucket.tokens < 1;
}

std::size_t AddressRate::trackedAddresses() const {
    std::scoped_lock lock(m_mutex);
    return m_buckets.size();
}

}  // namespace engine
