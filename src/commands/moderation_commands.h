// Moderation: the commands of room operators and system operators.
#pragma once

#include "commands/command_context.h"

namespace commands {

CommandFamily moderationCommands();

}  // namespace commands
