// Room and personal commands: names, rooms, invitations, filters.
#pragma once

#include <string>
#include <string_view>

#include "commands/command_context.h"

namespace commands {

CommandFamily roomCommands();

void nickCommand(CommandContext& c);
void joinCommand(CommandContext& c);
void listCommand(CommandContext& c);
void channelListCommand(CommandContext& c);
void whoisCommand(CommandContext& c);
void inviteCommand(CommandContext& c);
void filterCommand(CommandContext& c);
void unfilterCommand(CommandContext& c);
void filterListCommand(CommandContext& c);

// The address with its last part written as "*" ("10.1.2.*"), as an address goes to a
// chatter without the right to see it whole.
std::string maskedIp(std::string_view ip);

}  // namespace commands
