// How many push-stream openings of one address run at once. The rest wait their turn
// without a thread, so that one address opening streams as fast as it can fills neither
// the pools nor the queue for the state's lock while other addresses are served.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace http {

class OpeningGate {
public:
    using Job = std::function<void()>;

    explicit OpeningGate(std::size_t perAddress) : m_perAddress(perAddress < 1 ? 1 : perAddress) {}

    // Runs the job here and now when the address has room, else queues it behind the
    // address's earlier ones. Every job, once its opening is over, calls done.
    void enter(const std::string& address, Job job);
    // Ends one opening of the address; runs the address's next waiting job, if any, here.
    void done(const std::string& address);

    std::size_t waiting(const std::string& address) const;

private:
    struct Address {
        std::size_t running = 0;
        std::deque<Job> waiting;
    };

    const std::size_t m_perAddress;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Address> m_addresses;
};

}  // namespace http
