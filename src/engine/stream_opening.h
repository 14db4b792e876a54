// Opening a push stream: the tag check, the entry rules, the first lines, "adduser".
#pragma once

#include <memory>
#include <optional>

#include "engine/membership.h"
#include "engine/password_budget.h"
#include "engine/push_stream.h"
#include "engine/room_store.h"
#include "store/chat_database.h"

namespace engine {

class StreamOpening {
public:
    StreamOpening(RoomStore& state, Membership& membership, store::ChatDatabase& database, PasswordBudget& budget)
        : m_state(state), m_membership(membership), m_database(database), m_budget(budget) {}

    // Admits the stream's chatter, or says why not; the caller words a refusal on the
    // connection and closes it. May wait on the database and hash a password: call it
    // on the slow pool. Never throws (a failure is logged and reads as Failed).
    std::optional<EntryRefusal> open(const std::shared_ptr<PushStream>& stream, const EntryRequest& request);

private:
    std::optional<EntryRefusal> admit(const std::shared_ptr<PushStream>& stream, const EntryRequest& request);

    RoomStore& m_state;
    Membership& m_membership;
    store::ChatDatabase& m_database;
    PasswordBudget& m_budget;
};

}  // namespace engine
