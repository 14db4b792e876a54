/*
 * Grants a password check while a slot is free and the address has rate left, and counts it until
 * its permit is released.
 */
#include "engine/password_budget.h"

#include <utility>

namespace engine {

PasswordBudget::PasswordBudget(PasswordBudgetLimits limits, Clock clock)
    : m_limits(limits), m_rate(limits.perSecond, limits.burst, std::move(clock)) {}

PasswordBudget::Permit PasswordBudget::tryAcquire(const std::string& address) {
    std::scoped_lock lock(m_mutex);
    if (m_inFlight >= m_limits.inFlight) return Permit();
    // Asked after the slot test, so a refusal for lack of slots costs the address nothing.
    if (!m_rate.take(address)) return Permit();
    ++m_inFlight;
    return Permit(this);
}

// The answer is a snapshot: another thread may take the last slot before a following tryAcquire.
bool PasswordBudget::spent(const std::string& address) const {
    {
        std::scoped_lock lock(m_mutex);
        if (m_inFlight >= m_limits.inFlight) return true;
    }
    return m_rate.spent(address);
}

std::size_t PasswordBudget::trackedAddresses() const { return m_rate.trackedAddresses(); }

void PasswordBudget::Permit::release() {
    // Refused and moved-from permits have no owner, so a slot is given back once.
    if (!m_owner) return;
    std::scoped_lock lock(m_owner->m_mutex);
    --m_owner->m_inFlight;
    m_owner = nullptr;
}

}  // namespace engine
