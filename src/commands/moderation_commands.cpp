#include "commands/moderation_commands.h"

#include "commands/info_commands.h"

namespace commands {
namespace {

// Not built yet: each word answers as an unknown one until its row gets its handler
// (and its short header).
constexpr CommandRow kModeration[] = {
    {"/kick", &wrongCommand, false},
    {"/ban", &wrongCommand, false},
    {"/unban", &wrongCommand, false},
    {"/listban", &wrongCommand, false},
    {"/topic", &wrongCommand, false},
    {"/lock", &wrongCommand, false},
    {"/unlock", &wrongCommand, false},
    {"/op", &wrongCommand, false},
    {"/unop", &wrongCommand, false},
    {"/broadcast", &wrongCommand, false},
    {"/setsysop", &wrongCommand, false},
    {"/setop", &wrongCommand, false},
    {"/restart", &wrongCommand, false},
};

}  // namespace

CommandFamily moderationCommands() { return kModeration; }

}  // namespace commands
