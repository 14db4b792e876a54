// Who a chatter opening a push stream is: the database half of the entry rules. The
// state half is ChatState::admit.
#pragma once

#include <string>

#include "engine/chat_state.h"
#include "engine/password_budget.h"
#include "store/chat_database.h"

namespace engine {

// The room the request asks for: its channel, or the first room of the table.
std::string requestedRoom(const ChatState& state, const EntryRequest& request);

// No lock held; may hash a password, within the address's budget.
EntryFacts lookUpEntryFacts(store::ChatDatabase& db, PasswordBudget& budget, const std::string& address,
                            const EntryRequest& request, const std::string& roomName);

}  // namespace engine
