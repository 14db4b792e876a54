// A token bucket per address: what an address may spend at once, refilled at a rate.
// The password budget and the /login rate are both made of one.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace engine {

class AddressRate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // perSecond 0: every take succeeds.
    AddressRate(double perSecond, double burst, Clock clock = std::chrono::steady_clock::now);

    // Spends one token of the address; false, spending nothing, when it has none.
    bool take(const std::string& address);
    // Whether take would refuse the address now; spends nothing.
    bool spent(const std::string& address) const;
    std::size_t trackedAddresses() const;

private:
    struct Bucket {
        double tokens = 0;
        std::chrono::steady_clock::time_point refilled;
    };
    void refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const;
    void sweep(std::chrono::steady_clock::time_point now);

    double m_perSecond;
    double m_burst;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
};

}  // namespace engine
