// The actions of a browser not yet in a room: /register, /userlist, /login, /getfile.
#pragma once

#include <string>
#include <string_view>

#include "commands/command_context.h"

namespace commands {

CommandFamily frontDoorCommands();

void registerAction(CommandContext& context);
void userListAction(CommandContext& context);
void loginAction(CommandContext& context);
void getFileCommand(CommandContext& context);

// The script variables of the chat page, each line ended by a CR (the sex line by two);
// `userid` last, the public id by which the page finds itself in the lists.
std::string initInfoBlock(std::string_view tag, std::string_view user, std::string_view password,
                          std::string_view channel, std::string_view sex, int sendPort);

}  // namespace commands
