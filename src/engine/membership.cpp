#include "engine/membership.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "commands/push_texts.h"
#include "engine/engine_texts.h"
#include "engine/push_line.h"
#include "store/log.h"

namespace engine {
namespace {

// Log lines written from inside an error handler must not throw out of it.
void logQuietly(std::string_view text, std::string_view kind) noexcept {
    try {
        store::WriteLog(text, kind);
    } catch (...) {
    }
}

}  // namespace

Membership::Membership(ChatState& state, EngineView& view, store::ChatDatabase& database,
                       std::function<void(std::function<void()>)> slowWork,
                       std::function<void(std::function<void()>)> ioWork, int ioThreads)
    : m_state(state),
      m_view(view),
      m_database(database),
      m_slowWork(std::move(slowWork)),
      m_ioWork(std::move(ioWork)),
      m_ioThreads(std::max(1, ioThreads)) {}

void Membership::BroadCasetMsg(const std::string& channelName, const std::string& pushLine) {
    BroadCasetMsg(channelName, std::make_shared<const std::string>(pushLine));
}

void Membership::BroadCasetMsg(const std::string& channelName, PushLine pushLine) {
    if (channelName.empty()) return;
    try {
        std::scoped_lock lock(m_state.ChannelLock);
        const int index = m_state.indexOfChannel(channelName);
        if (index < 0) return;
        // A removal below may reorder or delete the room: walk a snapshot.
        std::vector<std::shared_ptr<PushStream>> members;
        members.reserve(m_state.Channels[static_cast<std::size_t>(index)].Users.size());
        for (const UserInfo& user : m_state.Channels[static_cast<std::size_t>(index)].Users)
            members.push_back(user.Socket);

        // Lines are queued here, in member order, and the writes start in a few batches
        // (about one per I/O thread) as soon as each batch is full, instead of one
        // hand-off, and one thread wake-up, per member.
        const std::size_t batchSize = std::max<std::size_t>(16, members.size() / static_cast<std::size_t>(m_ioThreads) + 1);
        std::vector<std::shared_ptr<PushStream>> batch;
        struct FlushRest {
            Membership& self;
            std::vector<std::shared_ptr<PushStream>>& batch;
            ~FlushRest() { self.flushInBatches(std::move(batch)); }
        } flushAtEnd{*this, batch};
        for (const auto& stream : members) {
            if (stream && stream->isConnected()) {
                if (stream->enqueue(pushLine)) batch.push_back(stream);
                if (batch.size() >= batchSize) flushInBatches(std::exchange(batch, {}));
                continue;
            }
            // Removed already by a nested removal of this broadcast?
            const int now = m_state.indexOfChannel(channelName);
            if (now < 0) return;
            std::string tag;
            for (const UserInfo& user : m_state.Channels[static_cast<std::size_t>(now)].Users)
                if (user.Socket == stream) tag = user.UserTag;
            if (tag.empty()) continue;
            logQuietly(texts::kBroadcastDeadStream, "error");
            // The others still get the line: a dead member must not cost them a message.
            ForceQuit(channelName, tag);
        }
    } catch (const std::exception& e) {
        m_view.addInfoLine(texts::kBroadcastFailedInfo + base::formatDateTime(base::now()));
        logQuietly(texts::kBroadcastFailed + e.what(), "error");
    }
}

void Membership::flushInBatches(std::vector<std::shared_ptr<PushStream>> streams) {
    if (streams.empty()) return;
    if (!m_ioWork) {
        for (auto& stream : streams) stream->flush();
        return;
    }
    m_ioWork([streams = std::move(streams)] {
        for (const auto& stream : streams) stream->flush();
    });
}

void Membership::ForceQuit(const std::string& channelName, const std::string& tag) {
    try {
        std::scoped_lock lock(m_state.ChannelLock);
        auto& channels = m_state.Channels;
        for (std::size_t r = 0; r < channels.size(); ++r) {
            if (!channelName.empty() && channels[r].ChannelName != channelName) continue;
            auto& users = channels[r].Users;
            for (std::size_t u = 0; u < users.size(); ++u) {
                if (users[u].UserTag != tag) continue;
                const UserInfo leaving = users[u];
                if (m_state.ServerCfg.LogOp && leaving.Verified) {
                    store::WriteLog(leaving.NickName + texts::kLeaveRoom + leaving.ChannelName + texts::kLeaveSystem,
                                    "logon");
                    m_slowWork([db = &m_database, nick = leaving.NickName, joined = leaving.JoinTime] {
                        db->AddPoints(nick, joined);
                    });
                }
                DeleteOp(leaving.NickName);
                if (users.size() == 1 && !channels[r].IsSystem) {
                    removeAt(channels, r);
                    return;
                }
                removeAt(users, u);
                BroadCasetMsg(leaving.ChannelName, MakePushLine(commands::pushUserLeft(tag)));
                return;
            }
        }
        store::WriteLog(texts::kForceQuitUnknownTag, "error");
    } catch (const std::exception& e) {
        logQuietly(texts::kForceQuitFailed + e.what(), "error");
    }
}

void Membership::Addop(const std::string& channelName, const std::string& nickName) {
    try {
        std::scoped_lock lock(m_state.ChannelLock);
        const int index = m_state.indexOfChannel(channelName);
        if (index < 0) return;
        auto& ops = m_state.Channels[static_cast<std::size_t>(index)].Ops;
        for (const OpStruct& op : ops)
            if (op.NickName == nickName) return;
        ops.push_back({nickName, true});
    } catch (const std::exception& e) {
        logQuietly(texts::kAddopFailed + e.what(), "error");
    }
}

void Membership::DeleteOp(const std::string& nickName) {
    try {
        std::scoped_lock lock(m_state.ChannelLock);
        for (Channel& room : m_state.Channels) {
            for (std::size_t i = 0; i < room.Ops.size(); ++i) {
                if (room.Ops[i].NickName == nickName) {
                    removeAt(room.Ops, i);
                    break;
                }
                if (room.Users.empty() && room.Locked) room.Locked = false;
            }
        }
    } catch (const std::exception& e) {
        logQuietly(texts::kDeleteOpFailed + e.what(), "error");
    }
}

void Membership::ReduceArray() {
    try {
        std::scoped_lock lock(m_state.ChannelLock);
        for (const Channel& room : m_state.Channels) {
            for (const UserInfo& user : room.Users) {
                if (user.Socket && user.Socket->isConnected()) continue;
                const std::string channelName = user.ChannelName;
                const std::string tag = user.UserTag;
                const std::string handle = user.Socket ? std::to_string(user.Socket->handle()) : "0";
                m_view.addInfoLine(texts::kReduceFoundInfo + base::formatDateTime(base::now()) +
                                   texts::kReduceFoundName + user.NickName);
                store::WriteLog(texts::kReduceFoundLog + user.NickName + texts::kReduceHandle + handle, "error");
                ForceQuit(channelName, tag);
                return;
            }
        }
    } catch (const std::exception& e) {
        logQuietly(texts::kReduceFailed + e.what(), "error");
    }
}

void Membership::streamDisconnected(const PushStream* stream) {
    try {
        std::scoped_lock lock(m_state.ChannelLock);
        m_state.streamClosed(stream);
        for (const Channel& room : m_state.Channels) {
            for (const UserInfo& user : room.Users) {
                if (user.Socket.get() != stream) continue;
                const std::string channelName = room.ChannelName;
                const std::string tag = user.UserTag;
                ForceQuit(channelName, tag);
                return;
            }
        }
        ReduceArray();
    } catch (const std::exception& e) {
        logQuietly(texts::kDisconnectFailed + e.what(), "error");
    }
}

}  // namespace engine
