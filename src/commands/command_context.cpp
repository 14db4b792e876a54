#include "commands/command_context.h"

#include <memory>

#include "engine/push_line.h"
#include "http/request_parser.h"

namespace commands {

std::string CommandContext::param(std::string_view name) const { return http::GetParam(params, name); }

std::filesystem::path CommandContext::templateFolder() const { return server.state.templateFolder(); }

bool meets(const CommandContext& context, Need need) {
    const engine::UserInfo& sender = context.sender;
    switch (need) {
        case Need::Nothing: return true;
        case Need::LiveSender: return !sender.UserTag.empty();
        case Need::RoomOperator: return !sender.UserTag.empty() && sender.IsOp;
        case Need::VerifiedSystemOp:
            return !sender.UserTag.empty() && sender.Verified && context.server.database.IsSystemOp(sender.NickName);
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

}  // namespace commands
