// Broadcasting to rooms and removing chatters: the one departure path of the state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_view.h"
#include "engine/local_delivery.h"
#include "engine/room_store.h"
#include "store/chat_database.h"

namespace engine {

using WorkPoster = std::function<void(std::function<void()>)>;

class Membership {
public:
    // slowWork runs database calls away from the lock (the slow pool); startWrites hands
    // the owed writes to the I/O threads (written inline when empty).
    Membership(RoomStore& state, engine::EngineView& view, store::ChatDatabase& database, WorkPoster slowWork,
               WriteStarter startWrites = {});

    // Queues the line on every chatter of the first room of that name. The members found
    // closed are removed afterwards, each through ForceQuit; the others get the line.
    void BroadCasetMsg(const std::string& channelName, const std::string& pushLine);
    void BroadCasetMsg(const std::string& channelName, PushLine pushLine);
    // Removes the first chatter with that tag (in the named room, or in any room when
    // the name is empty): log line and points for a verified chatter when LogOp is on,
    // operator lists, the room itself when it was a chatter-made room and now empty,
    // else "userleft" to the room.
    void ForceQuit(const std::string& channelName, const std::string& tag);
    // Starts the writes a store operation queued (its LocalDelivery).
    void flush(std::vector<std::shared_ptr<PushStream>> streams) { m_delivery.flush(std::move(streams)); }
    // Removes one chatter whose stream is found closed.
    void ReduceArray();
    // A send-port connection closed: removes the chatter that held it, else ReduceArray.
    void streamDisconnected(const PushStream* stream);

private:
    struct Leaving {
        std::string channelName;
        std::string tag;
        bool foundDead = false;  // met by a broadcast, not asked for
    };
    void cull(std::vector<Leaving> list);

    RoomStore& m_state;
    engine::EngineView& m_view;
    store::ChatDatabase& m_database;
    WorkPoster m_slowWork;
    LocalDelivery m_delivery;
};

}  // namespace engine
