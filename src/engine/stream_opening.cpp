#include "engine/stream_opening.h"

#include "commands/push_texts.h"
#include "engine/entry_rules.h"
#include "engine/push_line.h"
#include "engine/server.h"
#include "engine/stream_connection.h"
#include "engine/stream_texts.h"
#include "http/request_parser.h"
#include "http/responses.h"
#include "store/log.h"

namespace engine {

std::string trimValue(const std::string& value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
    return value.substr(begin, end - begin);
}

void StreamOpening::refuse(const std::shared_ptr<PushStream>& stream, const std::string& text, bool asErrorPage) {
    if (asErrorPage) {
        StreamConnection connection(stream);
        http::SendErrorPage(connection, text);
    } else {
        if (!text.empty()) stream->sendText(text);
    }
    stream->close();
}

void StreamOpening::open(const std::shared_ptr<PushStream>& stream, const std::string& rawRequest) {
    ChatState& state = m_server.state();
    try {
        const std::string params = http::ParseRequest(http::trimRequest(rawRequest));
        EntryRequest request;
        request.tag = trimValue(http::GetParam(params, "usertag"));
        const std::string loginFirst = texts::kLoginFirst + state.homePage() + texts::kLoginFirstEnd;
        if (request.tag.empty() || !state.takePendingTag(request.tag)) {
            refuse(stream, loginFirst, true);
            return;
        }
        request.channel = trimValue(http::GetParam(params, "channel"));
        request.user = trimValue(http::GetParam(params, "user"));
        request.password = trimValue(http::GetParam(params, "password"));
        request.sex = trimValue(http::GetParam(params, "sex"));

        if (!state.FindUserByTag("", request.tag).UserTag.empty()) {
            refuse(stream, texts::kAlreadyOnline, true);
            return;
        }

        const std::string roomName = requestedRoom(state, request);
        const EntryFacts facts = lookUpEntryFacts(m_server.database(), request, roomName);

        EntryOutcome outcome;
        {
            std::scoped_lock lock(state.ChannelLock);
            // The stream may have gone while the database was asked.
            if (!stream->isConnected()) return;
            outcome = applyEntryRules(state, m_server.membership(), stream, request, roomName, facts);
            if (!outcome.refusal) {
                const UserInfo& entry = outcome.admission.entry;
                if (state.ServerCfg.LogLogon && entry.Verified)
                    store::WriteLog(entry.NickName + "[" + entry.Ip + "]" + texts::kLogonLine + entry.ChannelName,
                                    "logon");
                // Under the lock, so that no broadcast reaches the stream before its first lines.
                stream->sendText(texts::kStreamHeader + texts::kStreamHead +
                                 MakePushLine(commands::pushInit(entry.NickName, entry.Verified,
                                                                 outcome.admission.opBeforeAdmission, entry.Ip,
                                                                 entry.ChannelName, outcome.admission.description)) +
                                 MakePushLine(commands::MakeUserList(state, entry.ChannelName)));
                UserInfo announced = entry;
                announced.IsOp = outcome.admission.opBeforeAdmission;
                m_server.membership().BroadCasetMsg(entry.ChannelName,
                                                    MakePushLine(commands::pushAddUser(announced)));
            }
        }
        if (outcome.refusal) {
            refuse(stream, outcome.refusal->text, outcome.refusal->asErrorPage);
            return;
        }
        const UserInfo& entry = outcome.admission.entry;
        m_server.database().RecordEntry(entry.NickName, entry.Ip);
    } catch (const std::exception&) {
        // A failure while opening leaves the connection as it is, without an entry.
    }
}

}  // namespace engine
