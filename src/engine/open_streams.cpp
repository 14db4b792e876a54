// The push streams open on the send port, admitted or not, and the counts made of them.
#include "engine/in_memory_room_store.h"

namespace engine {

void InMemoryRoomStore::streamOpened(const std::shared_ptr<PushStream>& stream) {
    std::scoped_lock lock(OpenStreamsLock);
    // The list holds weak pointers, so being listed does not keep a stream alive.
    m_openStreams.push_back(stream);
}

std::optional<std::pair<std::string, std::string>> InMemoryRoomStore::streamClosed(const PushStream* stream) {
    {
        // This lock ends with its block, before ChannelLock is taken: admission may ask
        // openStreamsFrom while holding ChannelLock, so nesting the two the other way round could
        // deadlock.
        std::scoped_lock lock(OpenStreamsLock);
        for (std::size_t i = 0; i < m_openStreams.size(); ++i) {
            auto held = m_openStreams[i].lock();
            if (!held || held.get() == stream) {
                removeAt(m_openStreams, i);
                // removeAt moved the last element into slot i, so that slot must be looked at
                // again. At i = 0 the unsigned index wraps and the loop's ++i brings it back to 0.
                --i;
            }
        }
    }
    std::scoped_lock lock(ChannelLock);
    // Only finds the chatter and copies its room name and tag; the entry stays until the caller
    // removes it.
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (user.Socket.get() == stream) return std::make_pair(room.ChannelName, user.UserTag);
    return std::nullopt;
}

int InMemoryRoomStore::OnlineCount() const {
    std::scoped_lock lock(ChannelLock);
    int count = 0;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users) count += user.Socket && user.Socket->isConnected();
    return count;
}

std::vector<std::shared_ptr<PushStream>> InMemoryRoomStore::openStreams() const {
    std::scoped_lock lock(OpenStreamsLock);
    std::vector<std::shared_ptr<PushStream>> streams;
    // The shared pointers returned keep these streams alive after the lock is gone.
    for (const auto& weak : m_openStreams)
        if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    return streams;
}

// The caller must hold ChannelLock; taking it here would lock a non-recursive mutex twice.
int InMemoryRoomStore::admittedFromLocked(const std::string& ip) const {
    int count = 0;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users) count += user.Ip == ip && user.Socket && user.Socket->isConnected();
    return count;
}

int InMemoryRoomStore::openStreamsFrom(const std::string& ip) const {
    std::scoped_lock lock(OpenStreamsLock);
    int count = 0;
    for (const auto& weak : m_openStreams) {
        auto stream = weak.lock();
        if (stream && stream->isConnected() && stream->remoteIp() == ip) ++count;
    }
    return count;
}

}  // namespace engine
