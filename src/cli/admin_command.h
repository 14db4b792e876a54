// The "room", "user" and "sysop" sub-commands: the administration dialogs for a site
// without a display, on the same operations.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// args start with the sub-command ("room", "user" or "sysop"). Texts are UTF-8. A password
// is read from the terminal without echo (asked twice) when in is the standard input of a
// terminal, else as one line of in; never from args. Returns 0 on success, 1 when nothing
// was changed (no such room or user, a duplicate, a database failure), 2 for a usage error
// or a refused value; every failure is one line on err.
int runAdminCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// Whether args name one of these sub-commands.
bool isAdminCommand(const std::string& word);

}  // namespace cli
