// Who a chatter opening a push stream is: the database half of the entry rules. The
// state half is RoomStore::admit.
#pragma once

#include <string>

#include "engine/room_store.h"
#include "engine/password_budget.h"
#include "store/chat_database.h"

namespace engine {

// Names that could carry script into other pages or split a push message's fields
// count as no name at all.
std::string acceptableOrEmpty(const std::string& name);

// The room the request asks for: its channel, or the first room of the table.
std::string requestedRoom(const RoomStore& state, const EntryRequest& request);

// How /login's check of a password ended.
enum class LoginCheck { NotChecked, Verified, Wrong, Throttled };

// At /login, for a registered name with a password: one hash within the address's budget
// (no budget: unlimited).
// No lock held; may wait on the database.
LoginCheck checkPasswordAtLogin(store::ChatDatabase& db, PasswordBudget* budget, const std::string& address,
                                const std::string& user, const std::string& password);

// No lock held; may hash a password, within the address's budget, unless the request
// brings a log-in verified at /login and no password of its own.
EntryFacts lookUpEntryFacts(store::ChatDatabase& db, PasswordBudget& budget, const std::string& address,
                            const EntryRequest& request, const std::string& roomName);

}  // namespace engine
