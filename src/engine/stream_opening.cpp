#include "engine/stream_opening.h"

#include <algorithm>

#include "engine/engine_texts.h"
#include "engine/entry_rules.h"
#include "engine/refusal_metrics.h"
#include "engine/store_busy.h"
#include "engine/stream_texts.h"
#include "store/log.h"

namespace engine {

std::optional<EntryRefusal> StreamOpening::open(const std::shared_ptr<PushStream>& stream,
                                                const EntryRequest& asked) {
    const std::optional<EntryRefusal> refusal = admit(stream, asked);
    if (refusal) countRefusal(*refusal);
    return refusal;
}

std::optional<EntryRefusal> StreamOpening::admit(const std::shared_ptr<PushStream>& stream,
                                                 const EntryRequest& asked) {
    try {
        if (asked.tag.empty()) return EntryRefusal::LoginFirst;
        std::optional<PendingLogin> login = m_state.takePendingTag(asked.tag, stream->remoteIp());
        if (!login) return EntryRefusal::LoginFirst;
        EntryRequest request = asked;
        // The page no longer carries the password: the tag brings what /login proved, for
        // the name it proved it for. A client that sends a password still has it checked.
        request.verifiedAtLogin = login->verified && request.user == login->user;
        if (!m_state.FindUserByTag("", request.tag).UserTag.empty()) return EntryRefusal::AlreadyOnline;

        const std::string roomName = requestedRoom(m_state, request);
        const EntryFacts facts = lookUpEntryFacts(m_database, m_budget, stream->remoteIp(), request, roomName);
        if (facts.throttled) return EntryRefusal::TooManyAttempts;
        // The browser may have gone while the database was asked: nothing to admit.
        if (!stream->isConnected()) return std::nullopt;

        EntryOutcome outcome =
            m_state.admit(stream, request, roomName, facts, texts::kStreamHeader.str() + texts::kStreamHead.str());
        if (outcome.refusal) return outcome.refusal;

        const UserInfo& entry = outcome.admission.entry;
        if (m_state.config().LogLogon && entry.Verified)
            store::logLine(entry.NickName + "[" + entry.Ip + "]" + texts::kLogonLine + entry.ChannelName, store::LogKind::Logon);
        // The newcomer's first lines leave from here, not with the arrival line: held for
        // a busy room's linger they would hold up the entry, and in a large room (the
        // user list: tens of KB) such blocks would pile up while the room fills.
        std::vector<std::shared_ptr<PushStream>>& toFlush = outcome.toFlush;
        if (const auto own = std::find(toFlush.begin(), toFlush.end(), stream); own != toFlush.end()) {
            toFlush.erase(own);
            stream->flush();
        }
        m_membership.flush(std::move(toFlush));
        // Only a proved name is a user's own: a guest's name has no row, or (a drawn
        // guest name that someone registered) a row that is not the guest's to stamp.
        if (entry.Verified) m_database.RecordEntry(entry.NickName, entry.Ip);
        return std::nullopt;
    } catch (const StoreBusy& e) {
        store::logFailure(texts::kOpeningFailed, e);
        return EntryRefusal::Busy;
    } catch (const std::exception& e) {
        store::logFailure(texts::kOpeningFailed, e);
        return EntryRefusal::Failed;
    }
}

}  // namespace engine
