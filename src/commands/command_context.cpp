#include "commands/command_context.h"

#include <memory>
#include <mutex>

#include "engine/push_line.h"
#include "http/request_parser.h"

namespace commands {

std::string CommandContext::param(std::string_view name) const { return http::GetParam(params, name); }

std::filesystem::path CommandContext::templateFolder() const {
    std::scoped_lock lock(server.state.ChannelLock);
    return std::filesystem::path(server.state.ServerCfg.HtmlPath);
}

void CommandContext::pushTo(const engine::UserInfo& user, std::string_view message) const {
    // A stream whose browser has gone closes itself on the failed write; the command goes on.
    if (user.Socket) user.Socket->send(std::make_shared<const std::string>(engine::MakePushLine(message)));
}

void CommandContext::broadcast(const std::string& channelName, std::string_view message) const {
    server.membership.BroadCasetMsg(channelName, std::make_shared<const std::string>(engine::MakePushLine(message)));
}

}  // namespace commands
