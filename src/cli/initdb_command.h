// velorin-server initdb: a fresh embedded database, or the tables on a database server.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "store/initdb.h"

namespace cli {

// args are the words after "initdb":
//   (none)              create orlu.asa in the program's folder; refused when it exists
//   --force             replace an existing orlu.asa (its users and rooms are lost)
//   --link-string TEXT  create the tables (and the system room, when missing) on the server
//                       database TEXT names; "-" reads TEXT from the first line of in, which
//                       keeps a password out of the process list
// Messages are UTF-8 and never repeat the connection text. Returns the exit status:
// 0 done, 1 failed, 2 refused or wrong arguments.
int runInitDb(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
int runInitDb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cli

// The name its callers knew it by, when it lived in the store.
namespace store {
using cli::runInitDb;
}
