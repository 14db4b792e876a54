/*
 * Routes six information words to one handler that sends a fixed page, and holds the reply to a
 * wrong command.
 */
#include "commands/info_commands.h"

#include "commands/page_texts.h"
#include "commands/push_texts.h"
#include "http/http_texts.h"
#include "http/responses.h"

namespace commands {
namespace {

constexpr CommandRow kInfo[] = {
    {"/copyright", &unfinishedCommand, false},
    {"/cr", &unfinishedCommand, false},
    {"/stat", &unfinishedCommand, false},
    {"/status", &unfinishedCommand, false},
    {"/ver", &unfinishedCommand, false},
    {"/version", &unfinishedCommand, false},
};

}  // namespace

CommandFamily infoCommands() { return kInfo; }

void unfinishedCommand(CommandContext& c) { http::SendErrorPage(c.connection, page::kUnfinished + page::kUnfinished); }

void wrongCommand(CommandContext& c) {
    // Without a tag there is no live stream to push to, so the reply goes out as a page on the
    // request's own connection.
    if (c.sender.UserTag.empty())
        http::SendErrorPage(c.connection, http::texts::kUnknownCommand);
    else
        c.pushTo(c.sender, kWrongCommand);
}

}  // namespace commands
