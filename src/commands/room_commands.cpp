#include "commands/room_commands.h"

#include "commands/info_commands.h"

namespace commands {
namespace {

// Not built yet: each word answers as an unknown one until its row gets its handler
// (and its short header; /channellist has none).
constexpr CommandRow kRoom[] = {
    {"/nick", &wrongCommand, false},
    {"/join", &wrongCommand, false},
    {"/list", &wrongCommand, false},
    {"/channellist", &wrongCommand, false},
    {"/whois", &wrongCommand, false},
    {"/invite", &wrongCommand, false},
    {"/filter", &wrongCommand, false},
    {"/unfilter", &wrongCommand, false},
    {"/filterlist", &wrongCommand, false},
};

}  // namespace

CommandFamily roomCommands() { return kRoom; }

}  // namespace commands
