/*
 * Keeps the waiting entries in one list in arrival order, with two maps of iterators into it, by
 * tag and by address. push and erase change all three together, and the other removals go through
 * erase, so neither map keeps an iterator to a removed node. An entry without an address appears
 * only in the list and the tag map.
 */
#include "engine/pending_tag_index.h"

#include <algorithm>

namespace engine {

void PendingTagIndex::push(PendingEntry entry) {
    const Iter at = m_entries.insert(m_entries.end(), Node{std::move(entry), {}});
    m_byTag[at->entry.tag].push_back(at);
    if (!at->entry.address.empty()) {
        std::list<Iter>& own = m_byAddress[at->entry.address];
        at->inAddress = own.insert(own.end(), at);
    }
}

std::size_t PendingTagIndex::countFrom(const std::string& address) const {
    const auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? 0 : found->second.size();
}

void PendingTagIndex::dropOldest() {
    if (!m_entries.empty()) erase(m_entries.begin());
}

void PendingTagIndex::dropOldestFrom(const std::string& address) {
    const auto found = m_byAddress.find(address);
    if (found != m_byAddress.end()) erase(found->second.front());
}

void PendingTagIndex::erase(Iter at) {
    const auto sameTag = m_byTag.find(at->entry.tag);
    std::vector<Iter>& copies = sameTag->second;
    copies.erase(std::find(copies.begin(), copies.end(), at));
    // An emptied key must go: contains() counts keys, and dropOldestFrom() takes front() of
    // whatever list it finds.
    if (copies.empty()) m_byTag.erase(sameTag);
    if (!at->entry.address.empty()) {
        const auto own = m_byAddress.find(at->entry.address);
        own->second.erase(at->inAddress);
        if (own->second.empty()) m_byAddress.erase(own);
    }
    // Last, because the node holds both keys and the address position used above.
    m_entries.erase(at);
}

}  // namespace engine
