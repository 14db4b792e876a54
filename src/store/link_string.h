// Turning the stored connection text into a database target.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/db_target.h"

namespace store {

// The ODBC driver for SQL Server: VELORIN_ODBC_DRIVER, else "ODBC Driver 18 for SQL Server".
std::string odbcDriverName();

// Understands, in UTF-8 (keys case-insensitive, values trimmed, optionally quoted):
//  - the settings dialog's SQL Server text
//      "Provider=SQLOLEDB.1;Password=…;Persist Security Info=True;User ID=…;Initial Catalog=…;Data Source=…"
//    (also SQLNCLI* and MSOLEDBSQL* providers), opened through ODBC with odbcDriver as
//    "Driver={…};Server=<Data Source>;Database=<Initial Catalog>;UID=<User ID>;PWD=<Password>";
//  - PostgreSQL as a libpq URI, "postgresql://user:password@host:port/database?…" (or "postgres://"),
//    or as "Provider=PostgreSQL;Host=…;Port=…;Database=…;User ID=…;Password=…"
//    (Data Source for Host and Initial Catalog for Database are understood too; SSL Mode as sslmode),
//    which becomes such a URI; a connect_timeout of 5 seconds is added unless the text sets one;
//  - a raw ODBC text that starts with "Driver=", "DSN=" or "FileDSN=", taken as it stands.
// Anything else (an empty text, the Jet provider, a broken text) gives nothing.
std::optional<DbTarget> parseLinkString(std::string_view text, std::string_view odbcDriver);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string percentEncode(std::string_view text);

// The embedded database file.
DbTarget sqliteTarget(const std::filesystem::path& file);

}  // namespace store
