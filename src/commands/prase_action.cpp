/*
 * Takes a request from raw parameters to the command that answers it. The entry points differ only
 * in where the server parts and the table come from, and meet in one routine that fills a context,
 * looks up the first action word and lets the row's tests stop the request before its command
 * runs. The context comes first because routing, refusals and the busy answer all read it.
 */
#include "commands/prase_action.h"

#include <exception>

#include "base/date_time.h"
#include "commands/info_commands.h"
#include "commands/moderation_commands.h"
#include "commands/request_metrics.h"
#include "commands/room_commands.h"
#include "commands/talk_commands.h"
#include "net/server.h"
#include "http/action_words.h"
#include "commands/front_door.h"
#include "commands/front_door_texts.h"
#include "commands/push_texts.h"
#include "engine/store_busy.h"
#include "http/request_parser.h"
#include "http/responses.h"
#include "store/log.h"

namespace commands {
namespace {

// A chatter whose stream has closed, and who is not removed yet, is gone already.
engine::UserInfo withLiveStream(engine::UserInfo user) {
    // The null test comes first, since isConnected needs a socket. The empty record has an empty
    // UserTag, which is how answerBusy recognises nobody.
    if (!user.Socket || !user.Socket->isConnected()) return {};
    return user;
}

void answerBusy(CommandContext& c) {
    if (c.sender.UserTag.empty())
        http::SendErrorPage(c.connection, texts::kBusyPage.str());
    else
        c.pushTo(c.sender, kBusy);
}

// The one backstop: a failing command costs its own request, never the server.
void dispatch(const ServerParts& server, const CommandTable* table, http::Connection& connection,
              const std::string& params) noexcept {
    try {
        // Resolved inside the try: the first use builds the table and can throw, and an exception
        // leaving this noexcept function would end the program.
        if (!table) table = &commandTable();
        CommandContext context{server, connection, params};
        context.words = http::splitActionWords(http::GetParam(params, "action"));
        context.userTag = http::GetParam(params, "usertag");
        context.toUserTag = http::GetParam(params, "tousertag");
        context.channel = http::GetParam(params, "channel");
        context.user = http::GetParam(params, "user");
        context.sex = http::GetParam(params, "sex");
        context.sender = withLiveStream(server.state.FindUserByTag(context.channel, context.userTag));
        // The page names the addressee as the lists show it: by public id. A usertag is
        // nobody's address here, so one learnt some other way reaches no chatter.
        context.target = withLiveStream(server.state.FindUserByPublicId(context.channel, context.toUserTag));

        // Counted before the lookup, so unknown words and refused requests count too.
        countRequest(context.words.front());
        const CommandRow* row = table->find(context.words.front());
        if (!row) {
            wrongCommand(context);
            return;
        }
        if (row->shortHeader) connection.write(http::ShortHeader());
        // The need is tested before the argument: a bare /kick from a chatter without a live
        // stream gets the refusal, not the request for a name. A row without a handler ends in
        // silence.
        if (!meets(context, row->need)) {
            if (row->refuse) row->refuse(context);
            return;
        }
        if (!hasArgument(context, row->argument)) {
            if (row->missing) row->missing(context);
            return;
        }
        try {
            row->run(context);
        } catch (const engine::StoreBusy& e) {
            // The site's shared table did not answer in time: say so at once, never wait.
            store::logFailure(texts::kPraseActionLastError, e);
            // Still inside the outer try, so a failure while answering is reported like any other.
            answerBusy(context);
        }
    } catch (const std::exception& e) {
        reportCommandFailure(server, e.what());
    } catch (...) {
        reportCommandFailure(server, "unknown exception");
    }
}

}  // namespace

const CommandTable& commandTable() {
    // A local static is built once even when several workers arrive together; if the build throws,
    // the next call tries again.
    static const CommandTable table{frontDoorCommands(), talkCommands(), moderationCommands(),
                                    roomCommands(), infoCommands()};
    return table;
}

void PraseAction(net::Server& server, http::Connection& connection, const std::string& params) {
    // The lambdas hold the server by reference, so a copy of these parts must not be used after
    // the server is gone.
    PraseAction(ServerParts{server.rooms(), server.membership(), server.database(), server.view(),
                            [&server] { server.requestRestart(); }, &server.passwordBudget(),
                            [&server](std::function<void()> work) { asio::post(server.pools().slow(), std::move(work)); },
                            &server.loginRate(),
                            [&server](std::function<void()> check, std::function<void()> dropped) {
                                server.passwordQueue().submit(std::move(check), std::move(dropped));
                            }},
                connection, params);
}

void PraseAction(const ServerParts& server, http::Connection& connection, const std::string& params) {
    dispatch(server, nullptr, connection, params);
}

void PraseAction(const ServerParts& server, const CommandTable& table, http::Connection& connection,
                 const std::string& params) {
    dispatch(server, &table, connection, params);
}

}  // namespace commands
