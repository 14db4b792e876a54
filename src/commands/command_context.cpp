/*
 * Implements what command handlers share: tests of the sender and the arguments, pushes to
 * streams, and answers finished on a work queue. A deferred answer takes the connection over,
 * travels with its own copy of ServerParts and ends in finish, which closes the connection.
 * Without a queue or a movable connection, answerAfterHash falls back to answerSlowly, and that to
 * running in place.
 */
#include "commands/command_context.h"

#include <exception>
#include <memory>

#include "base/date_time.h"
#include "commands/front_door_texts.h"
#include "engine/push_line.h"
#include "http/request_parser.h"
#include "store/log.h"

namespace commands {

void reportCommandFailure(const ServerParts& server, std::string_view what) noexcept {
    try {
        server.view.addInfoLine(texts::kPraseActionFailedInfo + base::formatDateTime(base::now()));
    } catch (const std::exception& e) {
        // A failure of the information box is logged by itself, and the original failure is still
        // logged after it.
        store::logFailure(texts::kPraseActionLastError, e);
    }
    // The action is not logged: it may hold a password (/register).
    store::logFailure(texts::kPraseActionLastError, what);
}

std::string CommandContext::param(std::string_view name) const { return http::GetParam(params, name); }

std::filesystem::path CommandContext::templateFolder() const { return server.state.templateFolder(); }

bool meets(const CommandContext& context, Need need) {
    const engine::UserInfo& sender = context.sender;
    switch (need) {
        case Need::Nothing: return true;
        case Need::LiveSender: return !sender.UserTag.empty();
        case Need::RoomOperator: return !sender.UserTag.empty() && sender.IsOp;
        case Need::VerifiedSystemOp:
            // Verified dates from the entry, so the database is asked again and a rank lost since
            // then counts. The query stands last, so it is spent only on a live, verified sender.
            return !sender.UserTag.empty() && sender.Verified && context.server.database.IsSystemOp(sender.NickName);
    }
    // Reached only by a value outside the enum, which is refused.
    return false;
}

bool hasArgument(const CommandContext& context, Argument argument) {
    switch (argument) {
        case Argument::Any: return true;
        case Argument::Word: return context.words.size() >= 2;
        case Argument::Text: return context.words.size() >= 2 && !context.words[1].empty();
    }
    return false;
}

void CommandContext::pushTo(const engine::UserInfo& user, std::string_view message) const {
    // A stream whose browser has gone closes itself on the failed write; the command goes on.
    if (user.Socket) user.Socket->send(std::make_shared<const std::string>(engine::MakePushLine(message)));
}

void CommandContext::broadcast(const std::string& channelName, std::string_view message) const {
    server.membership.BroadCasetMsg(channelName, std::make_shared<const std::string>(engine::MakePushLine(message)));
}

namespace {

// Runs an answer on a moved connection and closes it; a failure is reported, never thrown.
void finish(const ServerParts& parts, http::Connection& connection, const std::function<void(http::Connection&)>& answer) {
    // Work on the queue has no command caller to catch for it, so exceptions stop here and the
    // close below is reached either way.
    try {
        answer(connection);
    } catch (const std::exception& e) {
        reportCommandFailure(parts, e.what());
    } catch (...) {
        reportCommandFailure(parts, "unknown exception");
    }
    connection.close();
}

}  // namespace

void CommandContext::answerAfterHash(std::function<void(http::Connection&)> answer,
                                     std::function<void(http::Connection&)> dropped) const {
    // The connection is taken over only when there is a queue to give it to; otherwise it stays in
    // place for answerSlowly to use.
    std::shared_ptr<http::Connection> moved = server.hashWork ? connection.takeOver() : nullptr;
    if (!moved) {
        answerSlowly(std::move(answer));
        return;
    }
    server.hashWork([parts = server, moved, answer = std::move(answer)] { finish(parts, *moved, answer); },
                    [parts = server, moved, dropped = std::move(dropped)] { finish(parts, *moved, dropped); });
}

void CommandContext::answerSlowly(std::function<void(http::Connection&)> answer) const {
    std::shared_ptr<http::Connection> moved = server.slowWork ? connection.takeOver() : nullptr;
    if (!moved) {
        // In place the connection is not closed here, and an exception passes to the caller
        // instead of to finish.
        answer(connection);
        return;
    }
    server.slowWork([parts = server, moved, answer = std::move(answer)] { finish(parts, *moved, answer); });
}

}  // namespace commands
