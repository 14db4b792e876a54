// The two tables of a new database, for every backend.
#pragma once

namespace soci {
class session;
}

namespace store {

// Creates userdata and channeldata where they do not exist yet; existing tables and rows
// are left alone. Times are timestamps without time zone holding local time (SQLite: the
// text "YYYY-MM-DD HH:MM:SS"); logintime and CreateTime are filled by the database on
// insert, and the nine permission columns default to yes. PostgreSQL and SQL Server give
// channeldata an id column that keeps the order of insertion. Throws on failure.
void createSchema(soci::session& sql);

}  // namespace store
