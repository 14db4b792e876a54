// Broadcasting to rooms and removing chatters: the one removal path of the state.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/chat_state.h"
#include "engine/engine_view.h"
#include "store/chat_database.h"

namespace engine {

class Membership {
public:
    // slowWork runs database calls away from the lock (the worker pool).
    Membership(ChatState& state, EngineView& view, store::ChatDatabase& database,
               std::function<void(std::function<void()>)> slowWork,
               std::function<void(std::function<void()>)> ioWork = {}, int ioThreads = 1);

    // Queues the line on every chatter of the first room of that name. A member whose
    // stream is closed is removed (with its "userleft") and the others still get the line.
    void BroadCasetMsg(const std::string& channelName, const std::string& pushLine);
    void BroadCasetMsg(const std::string& channelName, PushLine pushLine);
    // Removes the first chatter with that tag (in the named room, or in any room when
    // the name is empty): log line and points for a verified chatter when LogOp is on,
    // operator lists, the room itself when it was a chatter-made room and now empty,
    // else "userleft" to the room.
    void ForceQuit(const std::string& channelName, const std::string& tag);
    void Addop(const std::string& channelName, const std::string& nickName);
    void DeleteOp(const std::string& nickName);
    // Removes one chatter whose stream is found closed.
    void ReduceArray();
    // A send-port connection closed: removes the chatter that held it, else ReduceArray.
    void streamDisconnected(const PushStream* stream);

private:
    void flushInBatches(std::vector<std::shared_ptr<PushStream>> streams);

    ChatState& m_state;
    EngineView& m_view;
    store::ChatDatabase& m_database;
    std::function<void(std::function<void()>)> m_slowWork;
    std::function<void(std::function<void()>)> m_ioWork;
    int m_ioThreads;
};

}  // namespace engine
