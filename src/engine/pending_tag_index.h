// The usertags waiting for their stream, indexed so that a /login's checks (is a tag
// taken, how many does an address hold, which is the oldest) cost the same at the cap
// as with the list empty. Not locked: its owner's lock covers it.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/room_store.h"

namespace engine {

// A tag waiting for its stream, with what /login bound to it. A tag with an address
// opens a stream only from that address; one issued in-process (no address) from any.
struct PendingEntry {
    std::string tag;
    PendingLogin login;
    std::string address;
    std::chrono::steady_clock::time_point issued;
    std::uint64_t order = 0;  // of arrival: the oldest is dropped first
};

class PendingTagIndex {
public:
    // Entries come in the order they were issued, the newest last.
    void push(PendingEntry entry);
    bool contains(const std::string& tag) const { return m_byTag.count(tag) != 0; }
    std::size_t size() const { return m_entries.size(); }
    // Expired ones included.
    std::size_t countFrom(const std::string& address) const;
    void dropOldest();
    void dropOldestFrom(const std::string& address);

    // Drops the expired from the oldest on; since tags age in the order they came, the
    // first one still alive ends the walk.
    template <typename Expired>
    void dropExpired(Expired expired) {
        while (!m_entries.empty() && expired(m_entries.front().entry)) erase(m_entries.begin());
    }

    // The oldest entry of the tag that may open from `address`, removed and its log-in
    // given. An expired one met first is removed and opens nothing; another address's
    // copy stays for its owner.
    template <typename Expired>
    std::optional<PendingLogin> take(const std::string& tag, const std::string& address, Expired expired) {
        const auto found = m_byTag.find(tag);
        if (found == m_byTag.end()) return std::nullopt;
        for (const Iter at : found->second) {
            if (expired(at->entry)) {
                erase(at);
                return std::nullopt;
            }
            if (!at->entry.address.empty() && at->entry.address != address) continue;
            PendingLogin login = std::move(at->entry.login);
            erase(at);
            return login;
        }
        return std::nullopt;
    }

    // Oldest first.
    template <typename Visit>
    void forEach(Visit visit) const {
        for (const Node& node : m_entries) visit(node.entry);
    }
    template <typename Visit>
    void forEachFrom(const std::string& address, Visit visit) const {
        const auto found = m_byAddress.find(address);
        if (found == m_byAddress.end()) return;
        for (const Iter at : found->second) visit(at->entry);
    }

private:
    struct Node;
    using Nodes = std::list<Node>;
    using Iter = Nodes::iterator;
    struct Node {
        PendingEntry entry;
        std::list<Iter>::iterator inAddress;  // valid when entry.address is not empty
    };

    void erase(Iter at);

    Nodes m_entries;
    // Oldest first in each; a tag issued twice (only in-process) has two.
    std::unordered_map<std::string, std::vector<Iter>> m_byTag;
    std::unordered_map<std::string, std::list<Iter>> m_byAddress;
};

}  // namespace engine
