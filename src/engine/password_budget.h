// How many password checks an address may cost: a token bucket per address and a bound
// on hashes in flight, so that a flood of wrong passwords is refused before it hashes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "engine/address_rate.h"

namespace engine {

struct PasswordBudgetLimits {
    double perSecond = 5;          // refill rate of one address
    double burst = 10;             // what an address may spend at once
    std::size_t inFlight = 16;     // hashes running or waiting, all addresses together
};

class PasswordBudget {
public:
    using Clock = AddressRate::Clock;

    explicit PasswordBudget(PasswordBudgetLimits limits = {}, Clock clock = std::chrono::steady_clock::now);

    // A permit for one check; empty when the address has spent its budget or too many
    // checks are under way. Release it when the hash is done.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept {
            release();
            m_owner = std::exchange(other.m_owner, nullptr);
            return *this;
        }
        ~Permit() { release(); }
        explicit operator bool() const { return m_owner != nullptr; }

    private:
        friend class PasswordBudget;
        explicit Permit(PasswordBudget* owner) : m_owner(owner) {}
        void release();
        PasswordBudget* m_owner = nullptr;
    };

    Permit tryAcquire(const std::string& address);
    // Whether tryAcquire would refuse the address now; spends nothing.
    bool spent(const std::string& address) const;
    std::size_t trackedAddresses() const;

private:
    PasswordBudgetLimits m_limits;
    AddressRate m_rate;
    mutable std::mutex m_mutex;  // m_inFlight; taken before the rate's own
    std::size_t m_inFlight = 0;
};

}  // namespace engine
