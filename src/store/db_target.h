// Which database a connection text names, and how to open it.
#pragma once

#include <string>

namespace store {

enum class DbBackend { Sqlite, Postgresql, Odbc };

// Texts are UTF-8. Never show or log connectString: it may carry a password.
struct DbTarget {
    DbBackend backend = DbBackend::Sqlite;
    // SQLite: the database file; PostgreSQL: a libpq connection text; ODBC: a driver text.
    std::string connectString;
    // The password inside connectString (empty when none), to keep it out of messages.
    std::string password;
};

// Replaces every occurrence of the target's password in text.
std::string withoutSecret(std::string text, const DbTarget& target);

}  // namespace store
