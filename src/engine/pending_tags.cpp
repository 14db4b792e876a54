// Usertags issued by /login and waiting for their stream, with their per-address rules.
#include "engine/in_memory_room_store.h"

#include <algorithm>

#include "engine/random_tag.h"

namespace engine {

// Needs ChannelLock held by the caller. An expired tag that has not been dropped yet still counts
// as in use.
bool InMemoryRoomStore::tagInUse(const std::string& tag) const {
    if (PendingTags.contains(tag)) return true;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (user.UserTag == tag) return true;
    return false;
}

std::string InMemoryRoomStore::issueTag(PendingLogin login, const std::string& address) {
    // 32^32 tags: a clash is all but impossible, but a clash would merge two chatters.
    // Drawn outside the lock, which every log-in and line takes.
    for (;;) {
        std::string tag = RandomTag(31);
        std::scoped_lock lock(ChannelLock);
        if (tagInUse(tag)) continue;
        // The log-in is moved only here, after the clash check, so a retry still has it whole.
        // Check and store share one hold, so no other log-in can take the tag in between.
        storePendingTag(tag, std::move(login), address);
        return tag;
    }
}

// Makes no clash check: a tag already waiting gets a second entry beside the first.
void InMemoryRoomStore::addPendingTag(const std::string& tag, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    storePendingTag(tag, {}, address);
}

bool InMemoryRoomStore::expiredLocked(const PendingEntry& entry, std::chrono::steady_clock::time_point now) const {
    // A lifetime of zero or less means tags never expire; otherwise a tag whose age equals the
    // lifetime is already expired.
    return m_addressLimits.tagLifetime.count() > 0 && now - entry.issued >= m_addressLimits.tagLifetime;
}

void InMemoryRoomStore::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
    PendingTags.dropExpired([&](const PendingEntry& entry) { return expiredLocked(entry, now); });
}

void InMemoryRoomStore::storePendingTag(const std::string& tag, PendingLogin login, const std::string& address) {
    const auto now = m_clock();
    // Expired tags go first, so that they do not push out live ones under the two limits below.
    dropExpiredLocked(now);
    // One address pushes out only its own tags, never another's.
    if (!address.empty() && m_addressLimits.pendingTags > 0) {
        // Makes room for the new tag before it is pushed: with a limit of 3 and 3 waiting, the
        // oldest goes and the push brings the count back to 3.
        const auto perAddress = static_cast<std::size_t>(m_addressLimits.pendingTags);
        while (PendingTags.countFrom(address) >= perAddress) PendingTags.dropOldestFrom(address);
    }
    // At least 1, since with a cap of 0 the loop would never end: dropOldest() does nothing on an
    // empty index, and a size of 0 still meets the cap.
    const auto cap = static_cast<std::size_t>(std::max<std::int32_t>(maxOnlineOf(*settings()), 1));
    while (PendingTags.size() >= cap) PendingTags.dropOldest();
    PendingTags.push(PendingEntry{tag, std::move(login), address, now, ++m_pendingSerial});
}

std::optional<PendingLogin> InMemoryRoomStore::takePendingTag(const std::string& tag, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    // Taking removes the entry, so one issue of a tag opens one stream at most.
    return PendingTags.take(tag, address, [&](const PendingEntry& entry) { return expiredLocked(entry, now); });
}

std::vector<std::string> InMemoryRoomStore::pendingTags() const {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    std::vector<std::string> tags;
    // This method is const, so it passes over expired entries and leaves their removal to the next
    // store or take.
    PendingTags.forEach([&](const PendingEntry& entry) {
        if (!expiredLocked(entry, now)) tags.push_back(entry.tag);
    });
    return tags;
}

std::size_t InMemoryRoomStore::pendingTagsFrom(const std::string& address) const {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    std::size_t count = 0;
    // Counts only live tags, unlike countFrom(), which the limit uses after the expired ones are
    // dropped.
    PendingTags.forEachFrom(address, [&](const PendingEntry& entry) { count += !expiredLocked(entry, now); });
    return count;
}

}  // namespace engine
