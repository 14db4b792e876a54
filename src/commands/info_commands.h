// The informational commands (/ver, /stat, /copyright and their twins) and the answer
// to a command word that names no command.
#pragma once

#include "commands/command_context.h"

namespace commands {

CommandFamily infoCommands();

void unfinishedCommand(CommandContext& context);

// A found sender is told on the push stream and the request gets no byte; without a
// sender the request gets the error page.
void wrongCommand(CommandContext& context);

}  // namespace commands
