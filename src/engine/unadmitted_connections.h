// Connections of one address that are accepted but not yet answered (listen port) or
// admitted (send port). Past the cap a new one is closed at once, before it holds a
// worker, a timer or a descriptor for its read deadline.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace engine {

class UnadmittedConnections {
public:
    // 0: no cap.
    explicit UnadmittedConnections(std::size_t perAddress) : m_perAddress(perAddress) {}

    // A place for one connection, given back when the last copy of it goes; empty when
    // the address holds its cap already.
    using Slot = std::shared_ptr<void>;
    Slot tryEnter(const std::string& address);
    std::size_t count(const std::string& address) const;

private:
    void leave(const std::string& address);

    const std::size_t m_perAddress;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::size_t> m_counts;
};

}  // namespace engine
