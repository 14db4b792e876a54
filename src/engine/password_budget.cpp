#include "engine/password_budget.h"

#include <algorithm>
#include <utility>

namespace engine {
namespace {

// Past this many addresses the full buckets (idle ones) are forgotten.
constexpr std::size_t kSweepAbove = 4096;

}  // namespace

PasswordBudget::PasswordBudget(PasswordBudgetLimits limits, Clock clock)
    : m_limits(limits), m_clock(std::move(clock)) {}

void PasswordBudget::refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
    bucket.tokens = std::min(m_limits.burst, bucket.tokens + std::max(0.0, seconds) * m_limits.perSecond);
    bucket.refilled = now;
}

void PasswordBudget::sweep(std::chrono::steady_clock::time_point now) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        refill(it->second, now);
        if (it->second.tokens >= m_limits.burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

PasswordBudget::Permit PasswordBudget::tryAcquire(const std::string& address) {
    const auto now = m_clock();
    std::scoped_lock lock(m_mutex);
    if (m_inFlight >= m_limits.inFlight) return Permit();
    if (m_buckets.size() > kSweepAbove) sweep(now);
    auto [it, fresh] = m_buckets.try_emplace(address, Bucket{m_limits.burst, now});
    Bucket& bucket = it->second;
    if (!fresh) refill(bucket, now);
    if (bucket.tokens < 1) return Permit();
    bucket.tokens -= 1;
    ++m_inFlight;
    return Permit(this);
}

bool PasswordBudget::spent(const std::string& address) const {
    const auto now = m_clock();
    std::scoped_lock lock(m_mutex);
    if (m_inFlight >= m_limits.inFlight) return true;
    const auto it = m_buckets.find(address);
    if (it == m_buckets.end()) return false;
    Bucket bucket = it->second;
    refill(bucket, now);
    return bucket.tokens < 1;
}

std::size_t PasswordBudget::trackedAddresses() const {
    std::scoped_lock lock(m_mutex);
    return m_buckets.size();
}

void PasswordBudget::Permit::release() {
    if (!m_owner) return;
    std::scoped_lock lock(m_owner->m_mutex);
    --m_owner->m_inFlight;
    m_owner = nullptr;
}

}  // namespace engine
