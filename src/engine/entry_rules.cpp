#include "engine/entry_rules.h"

#include "base/chat_text.h"
#include "base/gbk.h"
#include "base/name_limit.h"
#include "engine/engine_messages.h"
#include "engine/public_id.h"
#include "engine/push_line.h"
#include "engine/random_tag.h"
#include "engine/stream_texts.h"

namespace engine {

std::string acceptableOrEmpty(const std::string& name) { return base::isAcceptableName(name) ? name : std::string(); }

std::string requestedRoom(const RoomStore& state, const EntryRequest& request) {
    const std::string channel = base::cutShort(acceptableOrEmpty(request.channel));
    return channel.empty() ? state.firstRoomName() : channel;
}

LoginCheck checkPasswordAtLogin(store::ChatDatabase& db, PasswordBudget* budget, const std::string& address,
                                const std::string& user, const std::string& password) {
    if (password.empty() || acceptableOrEmpty(user).empty() || !db.UserExists(user)) return LoginCheck::NotChecked;
    PasswordBudget::Permit permit;
    if (budget && !(permit = budget->tryAcquire(address))) return LoginCheck::Throttled;
    return db.CheckPassword(user, password) ? LoginCheck::Verified : LoginCheck::Wrong;
}

EntryFacts lookUpEntryFacts(store::ChatDatabase& db, PasswordBudget& budget, const std::string& address,
                            const EntryRequest& request, const std::string& roomName) {
    EntryFacts facts;
    const std::string user = acceptableOrEmpty(request.user);
    if (user.empty()) return facts;
    facts.registered = db.UserExists(user);
    // A name too long to be taken is refused without a look for its look-alikes.
    if (!facts.registered && base::isNickNameTooLong(user)) return facts;
    // A look-alike of a registered name is taken as that name, never proved: no password
    // can verify it, so it is dropped like a registered name without its password.
    if (!facts.registered) {
        facts.registered = db.RegisteredNameFolding(user).has_value();
        return facts;
    }
    if (!request.password.empty()) {
        // Each check costs a full hash: a flood of guesses is refused before it costs one.
        const PasswordBudget::Permit permit = budget.tryAcquire(address);
        if (!permit) {
            facts.throttled = true;
            return facts;
        }
        facts.passwordAccepted = db.CheckPassword(user, request.password);
    } else {
        facts.passwordAccepted = request.verifiedAtLogin;
    }
    // Rights from the database count only for a chatter who proved the name.
    if (!facts.passwordAccepted) return facts;
    facts.systemOp = db.IsSystemOp(user);
    if (!facts.systemOp && !roomName.empty()) facts.roomOp = db.IsRoomOp(user, roomName);
    return facts;
}

}  // namespace engine
