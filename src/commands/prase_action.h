// The command handler of the listen port: the prologue, the routing of the command
// word, and the backstop for failures that escape a command.
#pragma once

#include <string>

#include "commands/command_context.h"
#include "commands/command_table.h"
#include "http/connection.h"

namespace net {
class Server;
}

namespace commands {

// Every family's rows. Built on first use; call it once at start-up so that a word
// routed twice stops the program there (it throws).
const CommandTable& commandTable();

// Runs on a worker thread for a request that carries an action; may wait on the
// database. Never throws. The caller closes the connection afterwards.
void PraseAction(net::Server& server, http::Connection& connection, const std::string& params);
void PraseAction(const ServerParts& server, http::Connection& connection, const std::string& params);
void PraseAction(const ServerParts& server, const CommandTable& table, http::Connection& connection,
                 const std::string& params);

}  // namespace commands
