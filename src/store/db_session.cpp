#include "store/db_session.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#if VELORIN_HAVE_ODBC
#include <soci/odbc/soci-odbc.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/gbk.h"
#include "store/log.h"
#include "store/log_texts.h"

namespace store {
namespace {

constexpr int kSqliteBusySeconds = 5;

// SOCI splits its SQLite text at blanks and takes a value in double quotes whole.
std::string sqliteConnectString(const std::string& path) {
    if (path.find('"') != std::string::npos)
        throw std::runtime_error("the database path holds a double quote");
    return "db=\"" + path + "\" timeout=" + std::to_string(kSqliteBusySeconds);
}

std::string zoneAfterZoneinfo(const std::string& path) {
    const std::string marker = "zoneinfo/";
    const std::size_t at = path.rfind(marker);
    return at == std::string::npos ? std::string() : path.substr(at + marker.size());
}

// The file holds password hashes. SQLite gives its journal and WAL files the mode of
// the database, so they follow.
constexpr mode_t kDatabaseMode = 0600;

// SQLite would create the file with 0644 less the umask; an empty file is an empty database.
void createPrivately(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDatabaseMode);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw std::runtime_error("cannot create " + file.string() + ": " + std::generic_category().message(errno));
    }
    // A umask that takes the owner's write away would leave a database nobody can fill.
    const int error = ::fchmod(fd, kDatabaseMode) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0) throw std::runtime_error("chmod " + file.string() + ": " + std::generic_category().message(error));
}

// Any account of the machine could copy the hashes of a world-readable database and guess
// at leisure, and the server never needs others to read it; the owner's and the group's
// access stay as the site set them. A failure (not the owner) is logged, not fatal.
void closeToOthers(const std::filesystem::path& file) {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path path = file;
        path += std::string(suffix);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRWXO) == 0) continue;
        const mode_t mode = st.st_mode & 07777 & ~S_IRWXO;
        if (::chmod(path.c_str(), mode) != 0) {
            logFailure(log_texts::kDatabaseFile + base::utf8ToGbk(path.string()) + log_texts::kOpenToAllChmodFailed,
                       std::generic_category().message(errno));
            continue;
        }
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        logLine(log_texts::kDatabaseFile + base::utf8ToGbk(path.string()) + log_texts::kWasOpenToAll + octal, LogKind::Error);
    }
}

void openSqlite(soci::session& sql, const DbTarget& target, FileMode fileMode) {
    std::error_code ec;
    // SOCI's SQLite backend always opens with create; a missing file must stay missing.
    if (fileMode == FileMode::MustExist && !std::filesystem::is_regular_file(target.connectString, ec))
        throw std::runtime_error(log_texts::kNoDatabaseFile);
    if (fileMode == FileMode::CreateIfMissing) createPrivately(target.connectString);
    closeToOthers(target.connectString);
    sql.open(*soci::factory_sqlite3(), sqliteConnectString(target.connectString));
    // Reads the file header, so a file that is no database fails here and not later.
    std::string journalMode;
    sql << "PRAGMA journal_mode = WAL", soci::into(journalMode);
}

void openPostgresql(soci::session& sql, const DbTarget& target) {
    sql.open(*soci::factory_postgresql(), target.connectString);
    sql << "SET client_encoding TO 'UTF8'";
    // libpq prints notices on stderr ("relation already exists, skipping").
    sql << "SET client_min_messages TO WARNING";
    // The database fills logintime and CreateTime itself; they must be this machine's local time.
    const std::string zone = localTimeZoneName();
    if (zone.empty()) return;
    try {
        std::string applied;
        sql << "SELECT set_config('TimeZone', :zone, false)", soci::use(zone), soci::into(applied);
    } catch (const soci::soci_error&) {
        // A zone the server does not know: its own zone stays.
    }
}

void openOdbc([[maybe_unused]] soci::session& sql, [[maybe_unused]] const DbTarget& target) {
#if VELORIN_HAVE_ODBC
    soci::connection_parameters parameters(*soci::factory_odbc(), target.connectString);
    // Nobody can answer a driver's log-in prompt here.
    parameters.set_option(soci::odbc_option_driver_complete, "0");
    sql.open(parameters);
#else
    throw std::runtime_error("this build has no ODBC support");
#endif
}

}  // namespace

void openSession(soci::session& sql, const DbTarget& target, FileMode fileMode) {
    switch (target.backend) {
        case DbBackend::Sqlite: openSqlite(sql, target, fileMode); return;
        case DbBackend::Postgresql: openPostgresql(sql, target); return;
        case DbBackend::Odbc: openOdbc(sql, target); return;
    }
    throw std::logic_error("unknown database backend");
}

std::string localTimeZoneName() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string zone = tz;
        if (zone.empty()) return "UTC";
        if (zone.front() == ':') zone.erase(0, 1);
        if (!zone.empty() && zone.front() == '/') return zoneAfterZoneinfo(zone);
        return zone;
    }
    std::error_code ec;
    const auto link = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) return zoneAfterZoneinfo(link.string());
    return {};
}

}  // namespace store
