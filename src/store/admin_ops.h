// The administration of system rooms, users and system operators, for the dialogs and
// the shell alike. Everything goes through the database module; every typed value is a
// bound parameter. Texts in and out are GBK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/gbk.h"
#include "base/room_flags.h"
#include "store/data_module.h"

namespace store {

// How a change ended. Anything but Done changed nothing.
enum class AdminResult {
    Done,
    NotFound,     // no row had the name
    Duplicate,    // a room or user of that name exists already
    BadName,      // a name the entry rules would refuse
    Empty,        // a required text is empty
    NotANumber,   // the maximum is not a decimal whole number
    TooMany,      // the maximum is above MaxRoomUsers
    Failed,       // the database failed; the error log says why
    TooLong,      // a user name beyond 20 characters, a room name beyond 254 bytes
};

// A room's permissions as the dialog and the shell read and write them: the eight of
// base::kShownPermissions (PmtChgTopic is neither read nor written). A new room has every one.
struct RoomPermissions : base::RoomFlags {
    RoomPermissions() : base::RoomFlags(base::RoomFlags::allOn()) {}
};

// One channeldata row as the room dialog shows it.
struct RoomRecord {
    std::string name;
    std::string owner;
    std::string oplist;
    std::string topic;
    long long maxUsers = 0;
    RoomPermissions permissions;
    std::string created;  // "yyyy-MM-dd HH:mm:ss", empty when missing
};

// What "更改(&E)" stores: the maximum as typed, checked here.
struct RoomEdit {
    std::string name;
    std::string owner;
    std::string oplist;
    std::string topic;
    std::string maxUsers;
};

// The first text of a change that may not be empty and is ("name", "owner", "topic"), or
// nothing. Operators are optional, for a change as for an add: initdb's hall has none.
const char* emptyRoomField(const RoomEdit& edit);

// One userdata row; the password is never read.
struct UserRecord {
    std::string name;
    bool isOp = false;
    std::string ip;
    std::string registered;  // logintime, "yyyy-MM-dd HH:mm:ss", empty when missing
    std::string lastLogon;   // lastlogontime, likewise
    long long points = 0;    // point, as a whole number
};

// The owner of a room that the administrator adds.
extern const base::GbkText kSystemOwner;

// "a|b" and "a#b" alike become "a#b#": "|" between names is stored as "#" (walking whole
// GBK characters, a trail byte '|' stays), and the text always ends in "#".
std::string normalizeOplist(std::string_view oplist);

// The maximum as the dialog's box holds it: a decimal whole number, at most maxRoomUsers.
// Negative and zero are taken as typed.
AdminResult checkMaxUsers(std::string_view text, long long maxRoomUsers, long long* value = nullptr);

// The first name that holds text as an exact, case-sensitive part; nothing for none.
std::optional<std::size_t> findName(const std::vector<std::string>& names, std::string_view text);

class AdminOps {
public:
    explicit AdminOps(TDataMdl& database);

    // Connects the module when it is not connected yet (its own boxes say why not).
    bool ensureConnected();
    // Connects afresh, to the database the stored settings name now.
    bool reconnect();

    // Lists: nothing when the select failed (the module has shown its box).
    std::optional<std::vector<std::string>> roomNames();
    std::optional<std::vector<std::string>> userNames();
    std::optional<std::vector<std::string>> operatorNames();

    // One row: nothing when there is no such row or the select failed.
    std::optional<RoomRecord> room(const std::string& name);
    std::optional<UserRecord> user(const std::string& name);

    // picked is the room's stored name; edit.name may rename it. maxRoomUsers caps the maximum.
    AdminResult changeRoom(const std::string& picked, const RoomEdit& edit, long long maxRoomUsers);
    AdminResult setPermissions(const std::string& picked, const RoomPermissions& permissions);
    AdminResult deleteRoom(const std::string& name);
    // A new room owned by kSystemOwner; the permissions take the table's defaults (all allowed).
    // The dialog also insists on operators; the shell may add a room without any. maxUsers is
    // stored too: a room without a maximum would admit one chatter.
    AdminResult addRoom(const std::string& name, const std::string& topic, const std::string& oplist,
                        long long maxUsers);

    // The password is stored as the database module stores passwords.
    AdminResult setPassword(const std::string& name, const std::string& password);
    AdminResult deleteUser(const std::string& name);
    AdminResult addUser(const std::string& name, const std::string& password, bool isOp);
    // isop false; the user stays.
    AdminResult withdrawOperator(const std::string& name);
    // isop true for a registered user: the way to make an existing user a system operator.
    AdminResult promoteOperator(const std::string& name);
    // A registered user whose name reads as name (base::foldName), the name itself included.
    std::optional<std::string> registeredLookAlike(const std::string& name);

    // The names of an operator list that no user is registered under, in list order. The
    // server gives such an entry to nobody, and to whoever registers the name later: worth
    // a warning, not a refusal.
    std::vector<std::string> unregisteredOperators(const std::string& oplist);

private:
    std::optional<std::vector<std::string>> names(const std::string& select, const DbParams& params);
    // Why a change that the database refused changed nothing.
    AdminResult whyUnchanged(const char* table, const char* column, const std::string& name);
    std::string ordered(const char* table) const;
    bool roomExists(const std::string& name);
    bool userExists(const std::string& name);
    AdminResult markOperator(const std::string& name, bool isOp);

    TDataMdl& m_db;
};

}  // namespace store
