// The live chat state: rooms, chatters, operators, pending usertags, open streams.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "engine/push_stream.h"
#include "store/chat_server_cfg.h"

namespace engine {

struct UserInfo {
    std::string Sex;
    std::string ChannelName;
    std::string NickName;
    std::string UserTag;
    std::string Ip;
    std::string FilterList;
    bool IsOp = false;
    bool Verified = false;
    base::DateTime JoinTime = 0;
    std::shared_ptr<PushStream> Socket;
};

struct OpStruct {
    std::string NickName;
    bool IsSysOp = false;
};

struct Channel {
    std::string ChannelName;  // short strings: at most 254 bytes (setShort)
    std::string Topic;
    std::string Owner;
    std::vector<UserInfo> Users;
    std::vector<OpStruct> Ops;
    std::vector<std::string> BanIps;
    bool PmtChgTopic = false;
    bool PmtLock = false;
    bool PmtKick = false;
    bool PmtBan = false;
    bool PmtOpOther = false;
    bool PmtGuestSay = false;
    bool PmtPubSay = false;
    bool PmtMoreIpInto = false;
    bool PmtChgName = false;
    bool IsSystem = false;
    bool Locked = false;
    std::int32_t MaxUserCount = 0;
    base::DateTime CreateTime = 0;
};

// Removal from any list of the state: the last element takes the place, the list shrinks.
template <typename T>
void removeAt(std::vector<T>& list, std::size_t index) {
    if (index + 1 != list.size()) list[index] = std::move(list.back());
    list.pop_back();
}

// Limits fixed at every start, whatever the stored record holds.
constexpr std::int32_t kMaxChannels = 100;
constexpr std::int32_t kMaxOnline = 1000;
constexpr std::int32_t kMaxRoomUsers = 4000;

// Owns every piece of live state. Public operations take ChannelLock for their whole
// read-change-write; callers that chain several operations take it around the chain.
class ChatState {
public:
    std::recursive_mutex ChannelLock;

    std::vector<Channel> Channels;
    std::vector<std::string> PendingTags;
    store::ChatServerCfg ServerCfg;
    bool ServerRunning = false;
    base::DateTime StartTime = 0;
    // Raised above kMaxOnline only by the --max-online option of large sites.
    std::int32_t maxOnlineOverride = 0;

    UserInfo FindUserByTag(const std::string& channelName, const std::string& tag);
    UserInfo FindUserByName(const std::string& channelName, const std::string& nickName);
    bool PutUser(const UserInfo& user);
    Channel GetChannel(const std::string& channelName);
    // The first room of that name without its lists (all flags off when there is none);
    // for hot paths that only read a room's permissions.
    Channel GetChannelFlags(const std::string& channelName);
    bool PutChannel(const Channel& channel);

    // Index of the first room of that name, or -1. Lock must be held.
    int indexOfChannel(const std::string& channelName) const;

    // Push streams open on the send port, admitted or not.
    void streamOpened(const std::shared_ptr<PushStream>& stream);
    void streamClosed(const PushStream* stream);
    int OnlineCount();
    std::vector<std::shared_ptr<PushStream>> openStreams();
    int openStreamsFrom(const std::string& ip);

    // A fresh usertag (RandomTag(31)) that equals no pending and no live tag.
    std::string newUserTag();
    // Stores a tag issued by /login; never drops a waiting tag while fewer than
    // MaxOnline wait, else drops the oldest.
    void addPendingTag(const std::string& tag);
    // Removes the first pending entry equal to tag; false when none.
    bool takePendingTag(const std::string& tag);

    // MaxOnline while the server runs (the override when set).
    std::int32_t maxOnline() const;

    // Where the unknown-tag answer sends the browser (a setting; "/" by default).
    std::string homePage();
    void setHomePage(std::string address);

private:
    bool tagInUse(const std::string& tag) const;
    void syncPendingOrder();

    std::vector<std::weak_ptr<PushStream>> m_openStreams;
    std::string m_homePage = "/";
    // Order of arrival of pending tags, to drop the oldest first when full.
    std::uint64_t m_pendingSerial = 0;
    std::vector<std::uint64_t> m_pendingOrder;
};

}  // namespace engine
