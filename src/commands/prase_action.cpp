#include "http/prase_action.h"

#include <exception>

#include "base/date_time.h"
#include "commands/info_commands.h"
#include "commands/moderation_commands.h"
#include "commands/room_commands.h"
#include "commands/talk_commands.h"
#include "engine/server.h"
#include "http/action_words.h"
#include "http/front_door.h"
#include "http/front_door_texts.h"
#include "http/request_parser.h"
#include "http/responses.h"
#include "store/log.h"

namespace http {
namespace {

void reportFailure(const commands::ServerParts& server, std::string_view what) noexcept {
    try {
        server.view.addInfoLine(texts::kPraseActionFailedInfo + base::formatDateTime(base::now()));
    } catch (...) {
    }
    try {
        // The action is not logged: it may hold a password (/register).
        store::WriteLog(texts::kPraseActionLastError + what, "error");
    } catch (...) {
        // The error log itself failed; there is nowhere left to report to.
    }
}

// A chatter whose stream has closed, and who is not removed yet, is gone already.
engine::UserInfo withLiveStream(engine::UserInfo user) {
    if (!user.Socket || !user.Socket->isConnected()) return {};
    return user;
}

// The one backstop: a failing command costs its own request, never the server.
void dispatch(const commands::ServerParts& server, const CommandTable* table, Connection& connection,
              const std::string& params) noexcept {
    try {
        if (!table) table = &commandTable();
        commands::CommandContext context{server, connection, params};
        context.words = splitActionWords(GetParam(params, "action"));
        context.userTag = GetParam(params, "usertag");
        context.toUserTag = GetParam(params, "tousertag");
        context.channel = GetParam(params, "channel");
        context.user = GetParam(params, "user");
        context.sex = GetParam(params, "sex");
        context.sender = withLiveStream(server.state.FindUserByTag(context.channel, context.userTag));
        context.target = withLiveStream(server.state.FindUserByTag(context.channel, context.toUserTag));

        const commands::CommandRow* row = table->find(context.words.front());
        if (!row) {
            commands::wrongCommand(context);
            return;
        }
        if (row->shortHeader) connection.write(ShortHeader());
        row->run(context);
    } catch (const std::exception& e) {
        reportFailure(server, e.what());
    } catch (...) {
        reportFailure(server, "unknown exception");
    }
}

}  // namespace

const CommandTable& commandTable() {
    static const CommandTable table{frontDoorCommands(), commands::talkCommands(), commands::moderationCommands(),
                                    commands::roomCommands(), commands::infoCommands()};
    return table;
}

void PraseAction(engine::Server& server, Connection& connection, const std::string& params) {
    PraseAction(commands::ServerParts{server.state(), server.membership(), server.database(), server.view()},
                connection, params);
}

void PraseAction(const commands::ServerParts& server, Connection& connection, const std::string& params) {
    dispatch(server, nullptr, connection, params);
}

void PraseAction(const commands::ServerParts& server, const CommandTable& table, Connection& connection,
                 const std::string& params) {
    dispatch(server, &table, connection, params);
}

}  // namespace http
