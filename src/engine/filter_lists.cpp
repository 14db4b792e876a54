// The changes of a chatter's filter list: whose whispers it refuses.
#include "engine/in_memory_room_store.h"

namespace engine {

FilterChange InMemoryRoomStore::addFilter(const std::string& channelName, const std::string& tag,
                                  const std::string& filteredId) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return FilterChange::Absent;
    // An empty id is found at position 0 of whatever list, so it answers Unchanged and no bare "|"
    // is appended.
    if (entry->FilterList.find(filteredId) != std::string::npos) return FilterChange::Unchanged;
    entry->FilterList += filteredId;
    entry->FilterList += '|';
    return FilterChange::Changed;
}

FilterChange InMemoryRoomStore::removeFilter(const std::string& channelName, const std::string& tag,
                                     const std::string& filteredId) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return FilterChange::Absent;
    std::string& list = entry->FilterList;
    // The empty id is tested apart because find would succeed with it, and the text to remove
    // would then be "|", which strips every separator.
    if (filteredId.empty() || list.find(filteredId) == std::string::npos) return FilterChange::Unchanged;
    const std::string entryText = filteredId + '|';
    std::string kept;
    kept.reserve(list.size());
    for (std::size_t at = 0; at < list.size();) {
        // With "a1|b2|a1|" and "a1", the matches at 0 and 6 are skipped and "b2|" is kept. compare
        // shortens its range at the list's end, so it needs no bounds check.
        if (list.compare(at, entryText.size(), entryText) == 0) {
            at += entryText.size();
        } else {
            kept += list[at++];
        }
    }
    list = std::move(kept);
    return FilterChange::Changed;
}

}  // namespace engine
