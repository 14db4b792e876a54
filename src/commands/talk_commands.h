// Talking: /msg, a line to the room, to one chatter in public, or a whisper.
#pragma once

#include "commands/command_context.h"

namespace commands {

CommandFamily talkCommands();

void msgCommand(CommandContext& context);

}  // namespace commands
