// Opening one SOCI session on a database target, set up the same way for every user.
#pragma once

#include <string>

#include "store/db_target.h"

namespace soci {
class session;
}

namespace store {

enum class FileMode { MustExist, CreateIfMissing };

// Opens sql on the target and prepares it: SQLite in WAL mode with a busy timeout,
// PostgreSQL talking UTF-8 in the machine's local time zone. A missing SQLite file is
// an error unless fileMode allows creating it. Throws on failure; the messages of the
// database never carry the connection text, but may name the host.
void openSession(soci::session& sql, const DbTarget& target, FileMode fileMode = FileMode::MustExist);

// The machine's time zone name for the database server ("Asia/Shanghai"), or empty.
std::string localTimeZoneName();

}  // namespace store
