#include "engine/chat_state.h"

#include <algorithm>

#include "engine/random_tag.h"

namespace engine {
namespace {

// The first entry that matches in the rooms searched ends the search; an entry
// without a stream counts as absent.
template <typename Match>
UserInfo findUser(std::vector<Channel>& channels, const std::string& channelName, Match match) {
    for (const Channel& room : channels) {
        if (!channelName.empty() && room.ChannelName != channelName) continue;
        for (const UserInfo& user : room.Users) {
            if (!match(user)) continue;
            if (!user.Socket) return {};
            return user;
        }
    }
    return {};
}

}  // namespace

UserInfo ChatState::FindUserByTag(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    if (tag.empty()) return {};
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.UserTag == tag; });
}

UserInfo ChatState::FindUserByName(const std::string& channelName, const std::string& nickName) {
    std::scoped_lock lock(ChannelLock);
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.NickName == nickName; });
}

bool ChatState::PutUser(const UserInfo& user) {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(user.ChannelName);
    if (index < 0) return false;
    for (UserInfo& entry : Channels[static_cast<std::size_t>(index)].Users) {
        if (entry.UserTag == user.UserTag) {
            entry = user;
            return true;
        }
    }
    return false;
}

Channel ChatState::GetChannel(const std::string& channelName) {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return {};
    return Channels[static_cast<std::size_t>(index)];
}

Channel ChatState::GetChannelFlags(const std::string& channelName) {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return {};
    const Channel& room = Channels[static_cast<std::size_t>(index)];
    Channel flags;
    flags.ChannelName = room.ChannelName;
    flags.Topic = room.Topic;
    flags.Owner = room.Owner;
    flags.PmtChgTopic = room.PmtChgTopic;
    flags.PmtLock = room.PmtLock;
    flags.PmtKick = room.PmtKick;
    flags.PmtBan = room.PmtBan;
    flags.PmtOpOther = room.PmtOpOther;
    flags.PmtGuestSay = room.PmtGuestSay;
    flags.PmtPubSay = room.PmtPubSay;
    flags.PmtMoreIpInto = room.PmtMoreIpInto;
    flags.PmtChgName = room.PmtChgName;
    flags.IsSystem = room.IsSystem;
    flags.Locked = room.Locked;
    flags.MaxUserCount = room.MaxUserCount;
    flags.CreateTime = room.CreateTime;
    return flags;
}

bool ChatState::PutChannel(const Channel& channel) {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channel.ChannelName);
    if (index < 0) return false;
    Channels[static_cast<std::size_t>(index)] = channel;
    return true;
}

int ChatState::indexOfChannel(const std::string& channelName) const {
    for (std::size_t i = 0; i < Channels.size(); ++i)
        if (Channels[i].ChannelName == channelName) return static_cast<int>(i);
    return -1;
}

void ChatState::streamOpened(const std::shared_ptr<PushStream>& stream) {
    std::scoped_lock lock(ChannelLock);
    m_openStreams.push_back(stream);
}

void ChatState::streamClosed(const PushStream* stream) {
    std::scoped_lock lock(ChannelLock);
    for (std::size_t i = 0; i < m_openStreams.size(); ++i) {
        auto held = m_openStreams[i].lock();
        if (!held || held.get() == stream) {
            removeAt(m_openStreams, i);
            --i;
        }
    }
}

int ChatState::OnlineCount() {
    std::scoped_lock lock(ChannelLock);
    int count = 0;
    for (const auto& weak : m_openStreams) {
        auto stream = weak.lock();
        if (stream && stream->isConnected()) ++count;
    }
    return count;
}

std::vector<std::shared_ptr<PushStream>> ChatState::openStreams() {
    std::scoped_lock lock(ChannelLock);
    std::vector<std::shared_ptr<PushStream>> streams;
    for (const auto& weak : m_openStreams)
        if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    return streams;
}

int ChatState::openStreamsFrom(const std::string& ip) {
    std::scoped_lock lock(ChannelLock);
    int count = 0;
    for (const auto& weak : m_openStreams) {
        auto stream = weak.lock();
        if (stream && stream->isConnected() && stream->remoteIp() == ip) ++count;
    }
    return count;
}

bool ChatState::tagInUse(const std::string& tag) const {
    if (std::find(PendingTags.begin(), PendingTags.end(), tag) != PendingTags.end()) return true;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (user.UserTag == tag) return true;
    return false;
}

std::string ChatState::newUserTag() {
    std::scoped_lock lock(ChannelLock);
    // 32^32 tags: a clash is all but impossible, but a clash would merge two chatters.
    for (;;) {
        std::string tag = RandomTag(31);
        if (!tagInUse(tag)) return tag;
    }
}

void ChatState::addPendingTag(const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    syncPendingOrder();
    const auto cap = static_cast<std::size_t>(std::max<std::int32_t>(maxOnline(), 1));
    while (PendingTags.size() >= cap) {
        const auto oldest = std::min_element(m_pendingOrder.begin(), m_pendingOrder.end());
        const auto index = static_cast<std::size_t>(oldest - m_pendingOrder.begin());
        removeAt(PendingTags, index);
        removeAt(m_pendingOrder, index);
    }
    PendingTags.push_back(tag);
    m_pendingOrder.push_back(++m_pendingSerial);
}

bool ChatState::takePendingTag(const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    syncPendingOrder();
    for (std::size_t i = 0; i < PendingTags.size(); ++i) {
        if (PendingTags[i] != tag) continue;
        removeAt(PendingTags, i);
        removeAt(m_pendingOrder, i);
        return true;
    }
    return false;
}

void ChatState::syncPendingOrder() {
    // Someone may have changed the list directly (tests, tools): keep the order list aligned.
    m_pendingOrder.resize(std::min(m_pendingOrder.size(), PendingTags.size()));
    while (m_pendingOrder.size() < PendingTags.size()) m_pendingOrder.push_back(++m_pendingSerial);
}

std::string ChatState::homePage() {
    std::scoped_lock lock(ChannelLock);
    return m_homePage;
}

void ChatState::setHomePage(std::string address) {
    std::scoped_lock lock(ChannelLock);
    m_homePage = address.empty() ? std::string("/") : std::move(address);
}

std::int32_t ChatState::maxOnline() const {
    if (maxOnlineOverride > 0) return maxOnlineOverride;
    return ServerCfg.MaxOnline > 0 ? ServerCfg.MaxOnline : kMaxOnline;
}

}  // namespace engine
