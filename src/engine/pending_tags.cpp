// Usertags issued by /login and waiting for their stream, with their per-address rules.
#include "engine/in_memory_room_store.h"

#include <algorithm>

#include "engine/random_tag.h"

namespace engine {

bool InMemoryRoomStore::tagInUse(const std::string& tag) const {
    for (const PendingEntry& entry : PendingTags)
        if (entry.tag == tag) return true;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (user.UserTag == tag) return true;
    return false;
}


std::string InMemoryRoomStore::issueTag(PendingLogin login, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    // 32^32 tags: a clash is all but impossible, but a clash would merge two chatters.
    for (;;) {
        std::string tag = RandomTag(31);
        if (tagInUse(tag)) continue;
        storePendingTag(tag, std::move(login), address);
        return tag;
    }
}

void InMemoryRoomStore::addPendingTag(const std::string& tag, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    storePendingTag(tag, {}, address);
}

bool InMemoryRoomStore::expiredLocked(const PendingEntry& entry, std::chrono::steady_clock::time_point now) const {
    return m_addressLimits.tagLifetime.count() > 0 && now - entry.issued >= m_addressLimits.tagLifetime;
}

void InMemoryRoomStore::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
    for (std::size_t i = 0; i < PendingTags.size();) {
        if (expiredLocked(PendingTags[i], now))
            removeAt(PendingTags, i);
        else
            ++i;
    }
}

// The oldest entry of the address, or of all when none is named.
void InMemoryRoomStore::dropOldestLocked(const std::string* address) {
    std::size_t oldest = PendingTags.size();
    for (std::size_t i = 0; i < PendingTags.size(); ++i) {
        if (address && PendingTags[i].address != *address) continue;
        if (oldest == PendingTags.size() || PendingTags[i].order < PendingTags[oldest].order) oldest = i;
    }
    if (oldest < PendingTags.size()) removeAt(PendingTags, oldest);
}

void InMemoryRoomStore::storePendingTag(const std::string& tag, PendingLogin login, const std::string& address) {
    const auto now = m_clock();
    dropExpiredLocked(now);
    // One address pushes out only its own tags, never another's.
    if (!address.empty() && m_addressLimits.pendingTags > 0) {
        const auto perAddress = static_cast<std::size_t>(m_addressLimits.pendingTags);
        std::size_t held = 0;
        for (const PendingEntry& entry : PendingTags) held += entry.address == address;
        for (; held >= perAddress; --held) dropOldestLocked(&address);
    }
    const auto cap = static_cast<std::size_t>(std::max<std::int32_t>(maxOnlineLocked(), 1));
    while (PendingTags.size() >= cap) dropOldestLocked(nullptr);
    PendingTags.push_back(PendingEntry{tag, std::move(login), address, now, ++m_pendingSerial});
}

std::optional<PendingLogin> InMemoryRoomStore::takePendingTag(const std::string& tag, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    for (std::size_t i = 0; i < PendingTags.size(); ++i) {
        PendingEntry& entry = PendingTags[i];
        if (entry.tag != tag) continue;
        if (expiredLocked(entry, now)) {
            removeAt(PendingTags, i);
            return std::nullopt;
        }
        // Someone else's copy of the tag leaves it to its owner.
        if (!entry.address.empty() && entry.address != address) continue;
        PendingLogin login = std::move(entry.login);
        removeAt(PendingTags, i);
        return login;
    }
    return std::nullopt;
}

std::vector<std::string> InMemoryRoomStore::pendingTags() const {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    std::vector<std::string> tags;
    for (const PendingEntry& entry : PendingTags)
        if (!expiredLocked(entry, now)) tags.push_back(entry.tag);
    return tags;
}

std::size_t InMemoryRoomStore::pendingTagsFrom(const std::string& address) const {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    std::size_t count = 0;
    for (const PendingEntry& entry : PendingTags) count += entry.address == address && !expiredLocked(entry, now);
    return count;
}

}  // namespace engine
