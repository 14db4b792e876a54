/*
 * Turns administrative requests about rooms, users and system operators into SQL statements with
 * bound values, run on the one TDataMdl that AdminOps refers to. A change checks its texts first,
 * then runs a single statement, and asks further queries only when that statement reports no
 * success, to tell a missing row or a duplicate from a database failure. Reads come back as
 * optionals, with database texts turned into numbers and flags by small helpers. Only
 * ensureConnected and reconnect open a connection, so one of them has to succeed before the other
 * methods are used.
 */
#include "store/admin_ops.h"

#include <charconv>
#include <cmath>

#include "base/chat_text.h"
#include "base/gbk.h"
#include "base/name_limit.h"
#include "store/oplist.h"
#include "store/password_hash.h"

namespace store {

const base::GbkText kSystemOwner{"系统管理员"};

namespace {

// A name a chatter could never use is a trap once stored; a text that does not come back
// from the database's UTF-8 unchanged would be stored as another name.
bool isStorableName(const std::string& name) {
    return !name.empty() && base::isAcceptableName(name) && base::utf8ToGbk(base::gbkToUtf8(name)) == name;
}

// A room name the server would cut at its start would no longer match its own row.
bool isRoomNameTooLong(const std::string& name) { return name.size() > base::kShortStringMax; }

// Null, empty, "0", "false" and "f" read as no; any other text, such as "1" or "t", reads as yes.
bool isYes(const std::optional<std::string>& value) {
    return value && !value->empty() && *value != "0" && *value != "false" && *value != "f";
}

// Null, empty or unparsable text reads as 0. Parsing as a double accepts a column with a fraction,
// which is rounded half away from zero: "12.5" becomes 13.
long long wholeNumber(const std::optional<std::string>& value) {
    if (!value || value->empty()) return 0;
    try {
        return std::llround(std::stod(*value));
    } catch (const std::exception&) {
        return 0;
    }
}

std::string textOf(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The permission columns are appended straight after MaxUserCount, so permissionColumns has to
// supply its own leading comma. room() fetches the values by these column names, so a renamed
// column must change in both places.
std::string roomColumns() {
    return "channelname, owner, oplist, topic, MaxUserCount" + base::permissionColumns(base::kShownPermissions) +
           ", CreateTime";
}

}  // namespace

std::string normalizeOplist(std::string_view oplist) {
    std::string out;
    // Each separator is replaced one for one, so the result outgrows the input by one closing "#"
    // at most.
    out.reserve(oplist.size() + 1);
    for (std::size_t i = 0; i < oplist.size();) {
        const std::size_t length = base::gbkCharLength(oplist, i);
        if (length == 1 && oplist[i] == '|') out += '#';
        else out.append(oplist.substr(i, length));
        i += length;
    }
    // An empty list stays empty, and a text that already ends in "#" gains nothing, so normalizing
    // twice gives the same text. Empty entries are kept: "a||b" becomes "a##b#".
    if (!out.empty() && out.back() != '#') out += '#';
    return out;
}

AdminResult checkMaxUsers(std::string_view text, long long maxRoomUsers, long long* value) {
    long long number = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number);
    // from_chars takes neither leading blanks nor a plus sign, and ptr must reach the end, so "
    // 5", "+5" and "5x" are all refused. The 32-bit range is tested before the cap, so 3000000000
    // reports NotANumber, not TooMany.
    if (text.empty() || ec != std::errc() || ptr != end || number < INT32_MIN || number > INT32_MAX)
        return AdminResult::NotANumber;
    if (number > maxRoomUsers) return AdminResult::TooMany;
    // Written only on success; a caller that wants just the verdict passes null.
    if (value != nullptr) *value = number;
    return AdminResult::Done;
}

std::optional<std::size_t> findName(const std::vector<std::string>& names, std::string_view text) {
    // An empty text is found at position 0 of every string, so without this test it would pick the
    // first name.
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].find(text) != std::string::npos) return i;
    return std::nullopt;
}

// Only a reference is kept, so the database module must outlive this object.
AdminOps::AdminOps(TDataMdl& database) : m_db(database) {}

bool AdminOps::ensureConnected() { return m_db.backend() || m_db.ConnectDb(); }

bool AdminOps::reconnect() { return m_db.ConnectDb(); }

// The result is appended directly to a select, hence its leading space. PostgreSQL gets an order
// for channeldata only; its userdata lists, and any select without a known backend, carry no ORDER
// BY.
std::string AdminOps::ordered(const char* table) const {
    // The order of insertion, as the server loads its rooms.
    const auto backend = m_db.backend();
    if (backend == DbBackend::Sqlite) return " ORDER BY rowid";
    if (backend == DbBackend::Postgresql && std::string_view(table) == "channeldata") return " ORDER BY id";
    return "";
}

// Nothing means the query failed, while an empty vector means it found no rows. A null name
// becomes an empty string, so there is still one entry per row.
std::optional<std::vector<std::string>> AdminOps::names(const std::string& select, const DbParams& params) {
    const auto result = m_db.OpenQuery(select, params);
    if (!result) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(result->rows.size());
    for (const auto& row : result->rows) out.push_back(row.empty() ? std::string() : textOf(row[0]));
    return out;
}

std::optional<std::vector<std::string>> AdminOps::roomNames() {
    return names("SELECT channelname FROM channeldata" + ordered("channeldata"), {});
}

std::optional<std::vector<std::string>> AdminOps::userNames() {
    return names("SELECT nickname FROM userdata" + ordered("userdata"), {});
}

std::optional<std::vector<std::string>> AdminOps::operatorNames() {
    return names("SELECT nickname FROM userdata WHERE isop = :isop" + ordered("userdata"), {true});
}

std::optional<RoomRecord> AdminOps::room(const std::string& name) {
    const auto result =
        m_db.OpenQuery("SELECT " + roomColumns() + " FROM channeldata WHERE channelname = :name", {name});
    if (!result || result->rows.empty()) return std::nullopt;
    const QueryResult& r = *result;
    RoomRecord room;
    room.name = textOf(r.value(0, "channelname"));
    room.owner = textOf(r.value(0, "owner"));
    room.oplist = textOf(r.value(0, "oplist"));
    room.topic = textOf(r.value(0, "topic"));
    room.maxUsers = wholeNumber(r.value(0, "MaxUserCount"));
    // p->flag is a pointer to a member of RoomFlags, so one table drives both the column read and
    // the field set. A flag that is not in kShownPermissions keeps the "on" value from
    // RoomPermissions' constructor.
    for (const base::RoomPermission* p : base::kShownPermissions)
        room.permissions.*p->flag = isYes(r.value(0, std::string(p->column)));
    room.created = textOf(r.value(0, "CreateTime"));
    return room;
}

std::optional<UserRecord> AdminOps::user(const std::string& name) {
    const auto result = m_db.OpenQuery(
        "SELECT nickname, isop, ip, logintime, lastlogontime, point FROM userdata WHERE nickname = :name", {name});
    if (!result || result->rows.empty()) return std::nullopt;
    const QueryResult& r = *result;
    UserRecord user;
    user.name = textOf(r.value(0, "nickname"));
    user.isOp = isYes(r.value(0, "isop"));
    user.ip = textOf(r.value(0, "ip"));
    user.registered = textOf(r.value(0, "logintime"));
    user.lastLogon = textOf(r.value(0, "lastlogontime"));
    user.points = wholeNumber(r.value(0, "point"));
    return user;
}

// The table and column are pasted into the SQL, so they must be fixed names from the code, never
// typed text; only name is bound.
AdminResult AdminOps::whyUnchanged(const char* table, const char* column, const std::string& name) {
    // A lookup that finds nothing looks the same as one that could not run. This probe needs no
    // table and always yields a row, so if it fails the database is at fault and NotFound would be
    // a false answer.
    if (!m_db.HasRows("SELECT 1")) return AdminResult::Failed;
    const bool exists =
        m_db.HasRows(std::string("SELECT 1 FROM ") + table + " WHERE " + column + " = :name", {name});
    return exists ? AdminResult::Failed : AdminResult::NotFound;
}

// The order of the tests decides which field is named when several are empty. The maximum is left
// to checkMaxUsers, which reports an empty one as NotANumber.
const char* emptyRoomField(const RoomEdit& edit) {
    if (edit.name.empty()) return "name";
    if (edit.owner.empty()) return "owner";
    if (edit.topic.empty()) return "topic";
    return nullptr;
}

AdminResult AdminOps::changeRoom(const std::string& picked, const RoomEdit& edit, long long maxRoomUsers) {
    if (emptyRoomField(edit) != nullptr) return AdminResult::Empty;
    long long maxUsers = 0;
    if (const AdminResult check = checkMaxUsers(edit.maxUsers, maxRoomUsers, &maxUsers); check != AdminResult::Done)
        return check;
    // The name rules apply to a rename only, so a room whose stored name would break them can
    // still have its other fields edited.
    if (edit.name != picked && !isStorableName(edit.name)) return AdminResult::BadName;
    if (edit.name != picked && isRoomNameTooLong(edit.name)) return AdminResult::TooLong;
    // Asked first, so that the expected refusal does not land in the error log.
    if (edit.name != picked && roomExists(edit.name)) return AdminResult::Duplicate;
    if (m_db.ExecSql("UPDATE channeldata SET channelname = :name, MaxUserCount = :maxusers, owner = :owner, "
                     "oplist = :oplist, topic = :topic WHERE channelname = :picked",
                     {edit.name, maxUsers, edit.owner, normalizeOplist(edit.oplist), edit.topic, picked}))
        return AdminResult::Done;
    const AdminResult why = whyUnchanged("channeldata", "channelname", picked);
    // The new name may have been taken between the first check and the update. The picked row then
    // still exists, whyUnchanged says Failed, and asking again turns that into Duplicate.
    if (why == AdminResult::Failed && edit.name != picked && roomExists(edit.name)) return AdminResult::Duplicate;
    return why;
}

AdminResult AdminOps::setPermissions(const std::string& picked, const RoomPermissions& permissions) {
    std::string sql = "UPDATE channeldata SET ";
    DbParams params;
    for (const base::RoomPermission* p : base::kShownPermissions) {
        // params is empty only on the first pass, so it also decides whether a comma is needed.
        if (!params.empty()) sql += ", ";
        sql.append(p->column).append(" = :").append(p->shellName);
        // Values are matched to placeholders by position, so each is added in the same pass as its
        // placeholder, and picked comes last, as in the WHERE clause.
        params.emplace_back(permissions.*p->flag);
    }
    sql += " WHERE channelname = :picked";
    params.emplace_back(picked);
    if (m_db.ExecSql(sql, params)) return AdminResult::Done;
    return whyUnchanged("channeldata", "channelname", picked);
}

AdminResult AdminOps::deleteRoom(const std::string& name) {
    if (m_db.ExecSql("DELETE FROM channeldata WHERE channelname = :name", {name})) return AdminResult::Done;
    return whyUnchanged("channeldata", "channelname", name);
}

// Unlike changeRoom, this applies no cap to maxUsers; the number is stored as passed, so a limit
// has to be enforced by the caller.
AdminResult AdminOps::addRoom(const std::string& name, const std::string& topic, const std::string& oplist,
                              long long maxUsers) {
    if (name.empty() || topic.empty()) return AdminResult::Empty;
    if (!isStorableName(name)) return AdminResult::BadName;
    if (isRoomNameTooLong(name)) return AdminResult::TooLong;
    if (roomExists(name)) return AdminResult::Duplicate;
    if (m_db.ExecSql("INSERT INTO channeldata (channelname, owner, topic, oplist, MaxUserCount) "
                     "VALUES (:name, :owner, :topic, :oplist, :maxusers)",
                     {name, kSystemOwner.str(), topic, normalizeOplist(oplist), maxUsers}))
        return AdminResult::Done;
    // If the name exists after a failed insert, another writer added it since the check above.
    return roomExists(name) ? AdminResult::Duplicate : AdminResult::Failed;
}

bool AdminOps::roomExists(const std::string& name) {
    return m_db.HasRows("SELECT 1 FROM channeldata WHERE channelname = :name", {name});
}

bool AdminOps::userExists(const std::string& name) {
    return m_db.HasRows("SELECT 1 FROM userdata WHERE nickname = :name", {name});
}

std::vector<std::string> AdminOps::unregisteredOperators(const std::string& oplist) {
    std::vector<std::string> unregistered;
    // Normalizing first lets a list typed with "|" split into the same names as the stored form.
    for (const std::string& name : oplistNames(normalizeOplist(oplist)))
        if (!userExists(name)) unregistered.push_back(name);
    return unregistered;
}

AdminResult AdminOps::setPassword(const std::string& name, const std::string& password) {
    if (name.empty() || password.empty()) return AdminResult::Empty;
    const std::optional<std::string> stored = hashPassword(password);
    // Without a hash nothing is written, so the old password stays in force.
    if (!stored) return AdminResult::Failed;
    if (m_db.ExecSql("UPDATE userdata SET pwd = :pwd WHERE nickname = :name", {*stored, name})) return AdminResult::Done;
    return whyUnchanged("userdata", "nickname", name);
}

AdminResult AdminOps::deleteUser(const std::string& name) {
    if (name.empty()) return AdminResult::Empty;
    if (m_db.ExecSql("DELETE FROM userdata WHERE nickname = :name", {name})) return AdminResult::Done;
    return whyUnchanged("userdata", "nickname", name);
}

AdminResult AdminOps::addUser(const std::string& name, const std::string& password, bool isOp) {
    if (name.empty() || password.empty()) return AdminResult::Empty;
    if (!isStorableName(name)) return AdminResult::BadName;
    if (base::isNickNameTooLong(name)) return AdminResult::TooLong;
    // Refused before the costly hash; the insert below still settles a race. A look-alike
    // of a registered name would pass for that user in every list.
    if (userExists(name) || registeredLookAlike(name)) return AdminResult::Duplicate;
    const std::optional<std::string> stored = hashPassword(password);
    if (!stored) return AdminResult::Failed;
    if (m_db.ExecSql("INSERT INTO userdata (nickname, pwd, isop) VALUES (:name, :pwd, :isop)", {name, *stored, isOp})) {
        // The module is told of the new name only once the row is in, so a refused insert leaves
        // no trace of it there.
        m_db.noteUserAdded(name);
        return AdminResult::Done;
    }
    return userExists(name) ? AdminResult::Duplicate : AdminResult::Failed;
}

std::optional<std::string> AdminOps::registeredLookAlike(const std::string& name) {
    return m_db.RegisteredNameFolding(name);
}

AdminResult AdminOps::withdrawOperator(const std::string& name) { return markOperator(name, false); }

AdminResult AdminOps::promoteOperator(const std::string& name) { return markOperator(name, true); }

// Promotion and withdrawal share this one update, which touches isop alone. An unknown name comes
// back as NotFound through whyUnchanged; no user is created.
AdminResult AdminOps::markOperator(const std::string& name, bool isOp) {
    if (name.empty()) return AdminResult::Empty;
    if (m_db.ExecSql("UPDATE userdata SET isop = :isop WHERE nickname = :name", {isOp, name})) return AdminResult::Done;
    return whyUnchanged("userdata", "nickname", name);
}

}  // namespace store
