#include "store/initdb.h"

#include <soci/soci.h>

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "store/db_schema.h"
#include "store/db_session.h"
#include "store/link_string.h"

namespace store {
namespace {

// The database holds UTF-8, and so does this file.
constexpr std::string_view kRoomName = "大厅";
constexpr std::string_view kRoomTopic = "欢迎来到大厅";
// As a room the administrator adds; an empty owner reads "由创建于…" in the room's description.
constexpr std::string_view kRoomOwner = "系统管理员";
constexpr int kRoomMaxUsers = 1000;
constexpr const char* kDatabaseFile = "orlu.asa";

constexpr std::string_view kUsage =
    "usage: velorin-server initdb [--force]\n"
    "       velorin-server initdb --link-string TEXT|-\n"
    "  creates orlu.asa (tables userdata and channeldata, system room 大厅) in the program's folder,\n"
    "  or the tables on the database server that TEXT names (- reads TEXT from standard input)\n";

std::filesystem::path withSuffix(const std::filesystem::path& file, std::string_view suffix) {
    std::filesystem::path out = file;
    out += std::string(suffix);
    return out;
}

// A stale -wal beside a replaced file would be replayed into the new one.
void removeCompanions(const std::filesystem::path& file) {
    std::error_code ec;
    for (std::string_view suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(withSuffix(file, suffix), ec);
}

const char* backendLabel(DbBackend backend) {
    switch (backend) {
        case DbBackend::Sqlite: return "SQLite";
        case DbBackend::Postgresql: return "PostgreSQL";
        case DbBackend::Odbc: return "ODBC";
    }
    return "";
}

int initFile(bool force, std::ostream& out, std::ostream& err) {
    const std::filesystem::path file = base::programDir() / kDatabaseFile;
    std::error_code ec;
    if (std::filesystem::exists(file, ec) && !force) {
        err << "initdb: " << file.string()
            << " already exists; run initdb --force to replace it (its users and rooms are lost)\n";
        return 2;
    }
    try {
        createDatabaseFile(file);
    } catch (const std::exception& e) {
        err << "initdb: cannot create " << file.string() << ": " << e.what() << "\n";
        return 1;
    }
    out << "initdb: created " << file.string() << " with the tables userdata and channeldata and the system room "
        << kRoomName << "\n";
    return 0;
}

int initServer(const std::string& text, std::ostream& out, std::ostream& err) {
    const std::optional<DbTarget> target = parseLinkString(text, odbcDriverName());
    if (!target || target->backend == DbBackend::Sqlite) {
        err << "initdb: the connection text is not understood (expected postgresql://..., "
               "Provider=PostgreSQL;..., Provider=SQLOLEDB...;..., Driver=... or DSN=...)\n";
        return 2;
    }
    try {
        soci::session sql;
        openSession(sql, *target);
        createSchema(sql);
        const bool added = addSystemRoom(sql);
        out << "initdb: the tables userdata and channeldata are ready on the " << backendLabel(target->backend)
            << " database; " << (added ? "added the system room " : "the system room ") << kRoomName
            << (added ? "" : " was already there") << "\n";
        return 0;
    } catch (const std::exception& e) {
        err << "initdb: cannot set up the " << backendLabel(target->backend)
            << " database: " << withoutSecret(e.what(), *target) << "\n";
        return 1;
    }
}

}  // namespace

bool addSystemRoom(soci::session& sql) {
    const std::string name(kRoomName);
    long long existing = 0;
    sql << "SELECT COUNT(*) FROM channeldata WHERE channelname = :name", soci::use(name), soci::into(existing);
    if (existing > 0) return false;

    const std::string topic(kRoomTopic);
    const std::string owner(kRoomOwner);
    const std::string nobody;
    const int yes = 1;
    sql << "INSERT INTO channeldata (channelname, topic, owner, oplist, pmtchgtopic, PmtLock, PmtKick, PmtBan, "
           "PmtOpOther, PmtGuestSay, PmtPubSay, PmtMoreIpInto, PmtChgName, MaxUserCount) "
           "VALUES (:name, :topic, :owner, :oplist, :p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :maxusers)",
        soci::use(name), soci::use(topic), soci::use(owner), soci::use(nobody), soci::use(yes), soci::use(yes),
        soci::use(yes), soci::use(yes), soci::use(yes), soci::use(yes), soci::use(yes), soci::use(yes),
        soci::use(yes), soci::use(kRoomMaxUsers);
    return true;
}

void createDatabaseFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec))
        throw std::runtime_error("the folder " + file.parent_path().string() + " does not exist");

    // Built aside and renamed over, so that a failure never leaves half a database in place.
    const std::filesystem::path building = withSuffix(file, ".new");
    std::filesystem::remove(building, ec);
    removeCompanions(building);
    try {
        {
            soci::session sql;
            openSession(sql, sqliteTarget(building), FileMode::CreateIfMissing);
            createSchema(sql);
            addSystemRoom(sql);
            // Everything into the one file before it moves; the server turns WAL on again.
            std::string journalMode;
            sql << "PRAGMA journal_mode = DELETE", soci::into(journalMode);
        }
        removeCompanions(file);
        std::filesystem::rename(building, file);
    } catch (...) {
        std::filesystem::remove(building, ec);
        removeCompanions(building);
        throw;
    }
}

int runInitDb(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    bool force = false;
    std::optional<std::string> linkString;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            force = true;
        } else if (arg == "--link-string") {
            if (i + 1 >= args.size()) {
                err << "initdb: --link-string needs the connection text\n" << kUsage;
                return 2;
            }
            linkString = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        } else {
            err << "initdb: unknown argument " << arg << "\n" << kUsage;
            return 2;
        }
    }
    if (force && linkString) {
        err << "initdb: --force applies to the embedded database only\n" << kUsage;
        return 2;
    }
    if (!linkString) return initFile(force, out, err);

    std::string text = *linkString;
    if (text == "-") {
        std::getline(in, text);
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return initServer(text, out, err);
}

int runInitDb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return runInitDb(args, std::cin, out, err);
}

}  // namespace store
