// The "config" sub-command: show and change the stored settings of the current user.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// args are the words after "config": "show", "set FIELD VALUE" (field names as in
// ChatServerCfg, any case; values in UTF-8), "set-link-string TEXT" ("-" reads
// the text from in, keeping it out of the process list). Messages of a first run
// go to err. Returns 0 on success, 2 for an unknown command or field or a bad
// value, 1 when the settings cannot be written.
int runConfigCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err);
// The same, reading "-" from standard input.
int runConfigCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli

// The name its callers knew it by, when it lived in the store.
namespace store {
using cli::runConfigCommand;
}
