/*
 * Creates the userdata and channeldata tables in the SQL dialect of the connected backend.
 * createSchema asks the SOCI session for its backend name and hands the session to one of three
 * creators, each of which sends two statements that skip a table already there. The permission
 * columns of channeldata come from base::kRoomPermissions through permissionColumns, so the
 * dialects share one list of columns and differ in the type and default they pass in.
 */
#include "store/db_schema.h"

#include <soci/soci.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/room_flags.h"

namespace store {
namespace {

// Each column brings its own leading comma, so the result goes straight after a preceding column:
// a column x with "BIT NULL DEFAULT 1" gives ", x BIT NULL DEFAULT 1".
std::string permissionColumns(std::string_view typeAndDefault) {
    std::string out;
    for (const base::RoomPermission& p : base::kRoomPermissions)
        out += ", " + std::string(p.column) + " " + std::string(typeAndDefault);
    return out;
}

void createSqlite(soci::session& sql) {
    // SQLite accepts an expression as a default only inside parentheses, hence the outer pair.
    constexpr std::string_view kNow = "DEFAULT (datetime('now', 'localtime'))";
    sql << "CREATE TABLE IF NOT EXISTS userdata ("
           "nickname TEXT NOT NULL UNIQUE, pwd TEXT, isop BOOLEAN DEFAULT 0, ip TEXT, "
           "lastlogontime TIMESTAMP, logintime TIMESTAMP " + std::string(kNow) + ", point REAL DEFAULT 0)";
    sql << "CREATE TABLE IF NOT EXISTS channeldata ("
           "channelname TEXT NOT NULL UNIQUE, topic TEXT, owner TEXT, oplist TEXT" +
               permissionColumns("BOOLEAN DEFAULT 1") +
               ", MaxUserCount INTEGER, CreateTime TIMESTAMP " + std::string(kNow) + ")";
}

void createPostgresql(soci::session& sql) {
    // Evaluated in the time zone of the inserting session, which is why openPostgresql sets that
    // zone; (0) rounds to whole seconds.
    constexpr std::string_view kNow = "DEFAULT LOCALTIMESTAMP(0)";
    sql << "CREATE TABLE IF NOT EXISTS userdata ("
           "nickname text NOT NULL UNIQUE, pwd text, isop boolean DEFAULT false, ip text, "
           "lastlogontime timestamp(0) without time zone, "
           "logintime timestamp(0) without time zone " + std::string(kNow) + ", "
           "point double precision DEFAULT 0)";
    sql << "CREATE TABLE IF NOT EXISTS channeldata ("
           "id bigserial PRIMARY KEY, channelname text NOT NULL UNIQUE, topic text, owner text, oplist text" +
               permissionColumns("boolean DEFAULT true") +
               ", MaxUserCount integer, CreateTime timestamp(0) without time zone " + std::string(kNow) + ")";
}

// T-SQL has no CREATE TABLE IF NOT EXISTS, so each statement first asks OBJECT_ID for a user table
// (type U) of that name.
void createSqlServer(soci::session& sql) {
    sql << "IF OBJECT_ID(N'userdata', N'U') IS NULL CREATE TABLE userdata ("
           "nickname NVARCHAR(255) NOT NULL UNIQUE, pwd NVARCHAR(255) NULL, isop BIT NULL DEFAULT 0, "
           "ip NVARCHAR(64) NULL, lastlogontime DATETIME NULL, logintime DATETIME NULL DEFAULT GETDATE(), "
           "point FLOAT NULL DEFAULT 0)";
    sql << "IF OBJECT_ID(N'channeldata', N'U') IS NULL CREATE TABLE channeldata ("
           "id INT IDENTITY(1,1) PRIMARY KEY, channelname NVARCHAR(255) NOT NULL UNIQUE, "
           "topic NVARCHAR(1000) NULL, owner NVARCHAR(255) NULL, oplist NVARCHAR(MAX) NULL" +
               permissionColumns("BIT NULL DEFAULT 1") +
               ", MaxUserCount INT NULL, CreateTime DATETIME NULL DEFAULT GETDATE())";
}

}  // namespace

void createSchema(soci::session& sql) {
    const std::string backend = sql.get_backend_name();
    if (backend == "sqlite3") return createSqlite(sql);
    if (backend == "postgresql") return createPostgresql(sql);
    // ODBC itself says nothing about the server behind it; here it stands for SQL Server.
    if (backend == "odbc") return createSqlServer(sql);
    throw std::runtime_error("no schema for the database backend " + backend);
}

}  // namespace store
