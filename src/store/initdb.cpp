#include "store/initdb.h"

#include <soci/soci.h>

#include <stdexcept>
#include <string_view>
#include <system_error>

#include "store/db_schema.h"
#include "store/db_session.h"
#include "store/link_string.h"

namespace store {
namespace {

// The database holds UTF-8, and so does this file.
constexpr std::string_view kRoomName = kSystemRoomName;
constexpr std::string_view kRoomTopic = "欢迎来到大厅";
// As a room the administrator adds; an empty owner reads "由创建于…" in the room's description.
constexpr std::string_view kRoomOwner = "系统管理员";
constexpr int kRoomMaxUsers = 1000;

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

bool prepareServerDatabase(const DbTarget& target) {
    soci::session sql;
    openSession(sql, target);
    createSchema(sql);
    return addSystemRoom(sql);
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

}  // namespace store
