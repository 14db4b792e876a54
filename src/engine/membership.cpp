#include "engine/membership.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/engine_messages.h"
#include "engine/engine_texts.h"
#include "engine/push_line.h"
#include "store/log.h"

namespace engine {

Membership::Membership(RoomStore& state, engine::EngineView& view, store::ChatDatabase& database, WorkPoster slowWork,
                       WriteStarter startWrites)
    : m_state(state),
      m_view(view),
      m_database(database),
      m_slowWork(std::move(slowWork)),
      m_delivery(std::move(startWrites)) {}

void Membership::BroadCasetMsg(const std::string& channelName, const std::string& pushLine) {
    BroadCasetMsg(channelName, std::make_shared<const std::string>(pushLine));
}

void Membership::BroadCasetMsg(const std::string& channelName, PushLine pushLine) {
    try {
        Delivery delivery = m_state.deliver(channelName, pushLine);
        flush(std::move(delivery.toFlush));
        // The others have the line already: a dead member costs them nothing.
        std::vector<Leaving> dead;
        for (std::string& tag : delivery.deadTags) dead.push_back({channelName, std::move(tag), true});
        cull(std::move(dead));
    } catch (const std::exception& e) {
        m_view.addInfoLine(texts::kBroadcastFailedInfo + base::formatDateTime(base::now()));
        store::logFailure(texts::kBroadcastFailed, e);
    }
}

void Membership::ForceQuit(const std::string& channelName, const std::string& tag) {
    try {
        cull({{channelName, tag, false}});
    } catch (const std::exception& e) {
        store::logFailure(texts::kForceQuitFailed, e);
    }
}

// The cull list: the members a broadcast found dead leave one by one, each through the
// departure path with its own short hold of the state's lock, after the broadcast.
// The "userleft" of each departure reports no dead members: those of the room are on
// the list already, and one that dies meanwhile leaves through its own close.
void Membership::cull(std::vector<Leaving> list) {
    for (const Leaving& leaving : list) {
        if (leaving.foundDead) store::logLine(texts::kBroadcastDeadStream, store::LogKind::Error);
        const std::optional<Departure> departure = m_state.removeChatter(leaving.channelName, leaving.tag);
        if (!departure) {
            // A dead member may have been removed by its own close meanwhile.
            if (!leaving.foundDead) store::logLine(texts::kForceQuitUnknownTag, store::LogKind::Error);
            continue;
        }
        const UserInfo& gone = departure->leaving;
        if (departure->logOp && gone.Verified) {
            store::logLine(gone.NickName + texts::kLeaveRoom + gone.ChannelName + texts::kLeaveSystem,
                           store::LogKind::Logon);
            m_slowWork([db = &m_database, nick = gone.NickName, joined = gone.JoinTime] { db->AddPoints(nick, joined); });
        }
        if (departure->roomRemoved) continue;
        const PushLine left = std::make_shared<const std::string>(MakePushLine(pushUserLeft(gone.PublicId)));
        flush(m_state.deliver(gone.ChannelName, left, false).toFlush);
    }
}

void Membership::ReduceArray() {
    try {
        const std::optional<DeadChatter> dead = m_state.firstDeadChatter();
        if (!dead) return;
        m_view.addInfoLine(texts::kReduceFoundInfo + base::formatDateTime(base::now()) + texts::kReduceFoundName +
                           dead->nickName);
        store::logLine(texts::kReduceFoundLog + dead->nickName + texts::kReduceHandle + std::to_string(dead->handle),
                       store::LogKind::Error);
        ForceQuit(dead->channelName, dead->tag);
    } catch (const std::exception& e) {
        store::logFailure(texts::kReduceFailed, e);
    }
}

void Membership::streamDisconnected(const PushStream* stream) {
    try {
        if (const auto holder = m_state.streamClosed(stream))
            ForceQuit(holder->first, holder->second);
        else
            ReduceArray();
    } catch (const std::exception& e) {
        store::logFailure(texts::kDisconnectFailed, e);
    }
}

}  // namespace engine
