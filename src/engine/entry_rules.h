// Who a chatter opening a push stream is, and whether the room takes them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/chat_state.h"
#include "engine/membership.h"
#include "store/chat_database.h"

namespace engine {

// The trimmed values of the opening request.
struct EntryRequest {
    std::string tag;
    std::string channel;
    std::string user;
    std::string password;
    std::string sex;
};

// What the database says about the chatter; looked up before the state is locked.
struct EntryFacts {
    bool registered = false;
    bool passwordAccepted = false;
    bool systemOp = false;
    bool roomOp = false;  // listed in the room's oplist
};

struct EntryRefusal {
    std::string text;
    bool asErrorPage = false;  // else written as it stands, without a header
};

struct EntryAdmission {
    UserInfo entry;           // as added to the room
    bool opBeforeAdmission = false;
    std::string description;  // the room description of "init"
};

struct EntryOutcome {
    std::optional<EntryRefusal> refusal;  // set when refused; empty text: close without a word
    EntryAdmission admission;
};

// The room the request asks for: its channel, or the first room of the table.
std::string requestedRoom(ChatState& state, const EntryRequest& request);

// The database half of the entry rules; no lock held, may hash a password.
EntryFacts lookUpEntryFacts(store::ChatDatabase& db, const EntryRequest& request, const std::string& roomName);

// The state half, then JoinSystem. The caller holds ChannelLock.
EntryOutcome applyEntryRules(ChatState& state, Membership& membership, const std::shared_ptr<PushStream>& stream,
                             const EntryRequest& request, const std::string& roomName, const EntryFacts& facts);

// Adds the chatter to the room (creating it when unknown), or refuses. The caller holds ChannelLock.
EntryOutcome JoinSystem(ChatState& state, const std::string& nickName, const std::string& sex,
                        const std::shared_ptr<PushStream>& stream, bool verified, bool roomOp, bool systemOp,
                        const std::string& tag, const std::string& roomName);

}  // namespace engine
