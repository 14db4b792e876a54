// Room and personal commands: names, rooms, invitations, filters.
#pragma once

#include "commands/command_context.h"

namespace commands {

CommandFamily roomCommands();

}  // namespace commands
