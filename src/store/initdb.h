// A fresh embedded database, or the tables on a database server.
#pragma once

#include <filesystem>
#include <string_view>

#include "store/db_target.h"

namespace soci {
class session;
}

namespace store {

// The name of the system room every new database starts with (UTF-8, as the database holds it).
inline constexpr std::string_view kSystemRoomName = "大厅";

// The system room every new database starts with: "大厅", all permissions on, 1000 places.
// Adds it when no room of that name exists; true when it was added.
bool addSystemRoom(soci::session& sql);

// Builds a new embedded database at file (schema and system room) beside it and moves it
// into place, replacing what was there. Throws on failure.
void createDatabaseFile(const std::filesystem::path& file);

// Creates the tables that are missing on the server database target names, and the system
// room; true when the room was added. Throws on failure; the message may hold the target.
bool prepareServerDatabase(const DbTarget& target);

}  // namespace store
