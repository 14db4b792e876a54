/*
 * Runs the room, user and sysop commands of the shell against the server's database.
 * runAdminCommand answers help and missing words itself, then builds a Command, whose run picks a
 * handler by group and verb. A handler checks its arguments and turns names and values from UTF-8
 * into GBK before it connects, works through AdminOps in GBK, and turns text back for printing.
 * The exit status is 0 for done, 1 for a refusal or failure and 2 for wrong usage; the last
 * travels as a UsageError from whatever depth to runAdminCommand.
 */
#include "store/admin_cli.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include "base/gbk.h"
#include "base/name_limit.h"
#include "base/paths.h"
#include "base/room_flags.h"
#include "store/admin_ops.h"
#include "store/command_view.h"
#include "store/data_module.h"
#include "store/settings.h"

namespace store {
namespace {

// Printed on the output with status 0 when help is asked for, and on the error stream with status
// 2 when the first word is no known group.
constexpr std::string_view kUsage =
    "usage: room list | show NAME | add NAME --topic TOPIC [--ops \"a#b#\"] | set NAME FIELD VALUE | delete NAME\n"
    "         FIELD: name, owner, ops, topic, max, or a permission: GuestSay PubSay ChgName MoreIpInto\n"
    "                Kick Ban OpOther Lock (VALUE 1 or 0)\n"
    "       user list | show NAME | add NAME [--sysop] | passwd NAME | delete NAME\n"
    "       sysop list | add NAME | remove NAME\n"
    "  passwords are read from the terminal, or as one line of standard input when it is not one\n";

// Changes A to Z alone, whatever the locale. The bytes of a multi-byte UTF-8 character are all
// above 0x7F, so they pass through unharmed.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Names, topics and addresses from the database module pass through here on their way to a stream;
// Command::gbk is the way in.
std::string utf8(const std::string& gbk) { return base::gbkToUtf8(gbk); }

// A usage error: the one line, and the command's own usage.
class UsageError {
public:
    // The type derives from no standard exception, so it has to be caught by its own name, as
    // runAdminCommand does.
    explicit UsageError(std::string line) : m_line(std::move(line)) {}
    const std::string& line() const { return m_line; }

private:
    std::string m_line;
};

// A GBK name grows by a column per byte in a terminal: two for each Chinese character.
std::size_t columnsOf(const std::string& text) { return base::utf8ToGbk(text).size(); }

// Two passes, since a column's width is known only after its widest cell. Cells are measured in
// terminal columns and not in UTF-8 bytes, or Chinese names would push the columns apart. With
// "NAME" above "hall-1" the width is 6, so NAME is followed by 6 - 4 + 2 = 4 spaces.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length; a longer one adds the columns it needs.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], columnsOf(row[i]));
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // The width is the maximum over this very column, so the unsigned subtraction cannot
            // wrap. The last cell gets no padding.
            if (i + 1 < row.size()) line += std::string(widths[i] - columnsOf(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

// Lines the values up behind the longest name: beside "created" (7), "name" is followed by a colon
// and 7 - 4 + 2 = 5 spaces. Names are measured in bytes, which suffices for the ASCII names passed
// here.
void printFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::size_t width = 0;
    for (const auto& [name, value] : fields) width = std::max(width, name.size());
    for (const auto& [name, value] : fields) out << name << ':' << std::string(width - name.size() + 2, ' ') << value << '\n';
}

// One command's run: the streams, the settings and the database objects it needs. The callbacks
// hold this object's address, so it has to stay where it was built.
class Command {
public:
    // The callbacks read the settings when the database module calls them, not here, so building a
    // Command reads no configuration by way of them.
    Command(std::istream& in, std::ostream& out, std::ostream& err)
        : m_in(in), m_out(out), m_err(err), m_view(err), m_settings(userSettings()),
          m_db(m_view, [this] { return ReadConfig(m_settings, m_view); },
               [this] { return ReadRegString(m_settings, "linkString"); }, [] { return base::programDir(); }),
          m_ops(m_db) {
        // The module reports in GBK, while the error stream carries UTF-8.
        m_db.setErrorReporter([this](const std::string& line) { m_err << utf8(line) << '\n'; });
    }

    // Needs at least one word in args. For {"room", "show", "hall"} the messages start with "room
    // show", the verb is "show" and rest is {"hall"}.
    int run(const std::vector<std::string>& args) {
        // Set before anything can throw, because runAdminCommand puts it in front of a usage
        // error.
        m_what = args[0] + (args.size() > 1 ? " " + args[1] : std::string());
        const std::string& group = args[0];
        const std::string verb = args.size() > 1 ? args[1] : std::string();
        // With a single word, begin + 2 would lie past the end; the minimum stops it there and
        // leaves rest empty.
        const std::vector<std::string> rest(args.begin() + std::min<std::ptrdiff_t>(2, std::ssize(args)), args.end());
        if (group == "room") return room(verb, rest);
        if (group == "user") return user(verb, rest);
        // isAdminCommand has let through three groups, so what is left here is sysop.
        return sysop(verb, rest);
    }

    const std::string& what() const { return m_what; }

private:
    // A UTF-8 argument as the database module takes it; a text GBK lacks is a usage error.
    std::string gbk(const std::string& text, const char* what) const {
        const std::string converted = base::utf8ToGbk(text);
        // Converting there and back has to give the same bytes. A character that GBK lacks, or
        // bytes that are not UTF-8, would come back changed, and a name altered that way could
        // match or create the wrong entry.
        if (base::gbkToUtf8(converted) != text)
            throw UsageError(std::string(what) + " \"" + text + "\" is not UTF-8 or holds characters that GBK lacks");
        return converted;
    }

    // Called ahead of connect, so a wrong count is reported even when the database cannot be
    // opened.
    static void expectCount(const std::vector<std::string>& rest, std::size_t count) {
        if (rest.size() != count) throw UsageError("expected " + std::to_string(count) + " argument" +
                                                   (count == 1 ? "" : "s") + ", got " + std::to_string(rest.size()));
    }

    // Returns 0 or the exit status, which lets a handler write "if (const int failed = connect())
    // return failed".
    int connect() {
        return m_ops.ensureConnected() ? 0 : fail("cannot open the database (velorin-server config show tells which)");
    }

    // For what the user typed correctly but cannot have: one line and status 1. The line goes out
    // as it is, so names in it must be UTF-8 already.
    int fail(const std::string& line) {
        m_err << m_what << ": " << line << '\n';
        return 1;
    }

    // Splits the results in two: those a different command line would cure throw and end as status
    // 2, while those that depend on what the database holds return 1. The name is the UTF-8 text
    // as typed, and done is printed for Done alone.
    int outcome(AdminResult result, const std::string& kind, const std::string& name, const std::string& done) {
        switch (result) {
            case AdminResult::Done: m_out << done << '\n'; return 0;
            case AdminResult::NotFound: return fail("there is no " + kind + " named " + name);
            case AdminResult::Duplicate: return fail("a " + kind + " named " + name + " exists already");
            case AdminResult::Failed: return fail("the database refused the change; nothing was changed");
            case AdminResult::BadName:
                throw UsageError("the name " + name + " holds a control character or one of < > & \" ' |");
            case AdminResult::Empty: throw UsageError("the name, topic, owner, operators and password must not be empty");
            case AdminResult::NotANumber: throw UsageError("the maximum must be a whole number");
            case AdminResult::TooMany: throw UsageError("the maximum is above MaxRoomUsers of the settings");
            case AdminResult::TooLong:
                throw UsageError("the name " + name + " is too long: a user name has at most 20 characters, " +
                                 "a room name at most 254 bytes");
        }
        // The cases above return or throw, so this is reached just for a value that matches none
        // of them.
        return 1;
    }

    // From the terminal without echo, asked twice; else one line of the input.
    std::string password() {
        // The stream must be std::cin itself as well as a terminal. A caller that passes another
        // stream gets its line read from there without a prompt.
        const bool terminal = &m_in == &std::cin && ::isatty(STDIN_FILENO) == 1;
        if (!terminal) {
            std::string line;
            // The end of the input counts as an empty line, which is refused below.
            if (!std::getline(m_in, line)) line.clear();
            // getline removes the line feed but leaves the carriage return of a CR LF ending,
            // which would otherwise become part of the password.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) throw UsageError("no password on standard input");
            return gbk(line, "the password");
        }
        const std::string first = askHidden("Password: ");
        if (first.empty()) throw UsageError("the password must not be empty");
        // The two entries are compared as typed, before the conversion to GBK.
        if (askHidden("Password again: ") != first) throw UsageError("the two passwords differ");
        return gbk(first, "the password");
    }

    // Reads one line with the echo off. A terminal whose settings cannot be read is still asked,
    // with the echo left as it is.
    std::string askHidden(const char* prompt) {
        // The prompt goes to the error stream so that redirected output does not contain it, and
        // is flushed because no line end follows.
        m_err << prompt << std::flush;
        termios saved{};
        const bool canHide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
        if (canHide) {
            // The change is made on a copy; saved keeps the settings to put back.
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // With ECHO off, ECHONL still shows the Enter key's line feed, so the next prompt or
            // message starts on a fresh line.
            quiet.c_lflag |= ECHONL;
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        std::string line;
        if (!std::getline(std::cin, line)) line.clear();
        // Runs after a failed read too, since the shell would otherwise be left without echo.
        // TCSAFLUSH also discards typed input not yet read.
        if (canHide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        return line;
    }

    // --- rooms ---------------------------------------------------------------------

    int room(const std::string& verb, const std::vector<std::string>& rest) {
        if (verb == "list") return roomList(rest);
        if (verb == "show") return roomShow(rest);
        if (verb == "add") return roomAdd(rest);
        if (verb == "set") return roomSet(rest);
        if (verb == "delete") {
            expectCount(rest, 1);
            const std::string name = gbk(rest[0], "the name");
            if (const int failed = connect()) return failed;
            // The success text is built beforehand but printed only if the room was deleted.
            return outcome(m_ops.deleteRoom(name), "room", rest[0], "room " + rest[0] + " deleted");
        }
        throw UsageError("unknown command \"" + verb + "\"");
    }

    int roomList(const std::vector<std::string>& rest) {
        expectCount(rest, 0);
        if (const int failed = connect()) return failed;
        const auto names = m_ops.roomNames();
        // No value means the read failed; a database without rooms gives an empty list and prints
        // the heading alone.
        if (!names) return fail("the rooms cannot be read");
        std::vector<std::vector<std::string>> rows{{"NAME", "MAX", "OWNER", "OPERATORS", "TOPIC"}};
        for (const std::string& name : *names) {
            const auto r = m_ops.room(name);
            if (!r) continue;  // deleted in between
            rows.push_back({utf8(r->name), std::to_string(r->maxUsers), utf8(r->owner), utf8(r->oplist), utf8(r->topic)});
        }
        printTable(m_out, rows);
        return 0;
    }

    int roomShow(const std::vector<std::string>& rest) {
        expectCount(rest, 1);
        const std::string name = gbk(rest[0], "the name");
        if (const int failed = connect()) return failed;
        const auto r = m_ops.room(name);
        if (!r) return fail("there is no room named " + rest[0]);
        std::vector<std::pair<std::string, std::string>> fields{
            {"name", utf8(r->name)}, {"owner", utf8(r->owner)},         {"ops", utf8(r->oplist)},
            {"topic", utf8(r->topic)}, {"max", std::to_string(r->maxUsers)}, {"created", r->created}};
        // Each entry carries a pointer to a member of the permissions, so the loop reads whichever
        // flag the entry stands for, and a permission added to that list appears here without a
        // change.
        for (const base::RoomPermission* p : base::kShownPermissions)
            fields.emplace_back(std::string(p->shellName), r->permissions.*p->flag ? "1" : "0");
        printFields(m_out, fields);
        return 0;
    }

    // Options and the name may come in any order. For {"hall", "--topic", "Tea"} the first word
    // becomes the name, the second takes the third as its value, and ++i steps over it. An option
    // at the very end has no value and falls through to the error, as does a second bare word.
    // When an option is repeated, the last value counts.
    int roomAdd(const std::vector<std::string>& rest) {
        std::optional<std::string> name, topic, ops;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            const bool hasValue = i + 1 < rest.size();
            if (rest[i] == "--topic" && hasValue) topic = rest[++i];
            else if (rest[i] == "--ops" && hasValue) ops = rest[++i];
            else if (!name && rest[i].rfind("--", 0) != 0) name = rest[i];
            else throw UsageError("unexpected argument \"" + rest[i] + "\"");
        }
        if (!name) throw UsageError("the room's name is missing");
        if (!topic) throw UsageError("--topic is missing");
        const std::string gbkName = gbk(*name, "the name");
        const std::string gbkTopic = gbk(*topic, "the topic");
        const std::string gbkOps = gbk(ops.value_or(""), "the operators");
        if (const int failed = connect()) return failed;
        base::NullView quiet;
        const long long maxUsers = ReadConfig(m_settings, quiet).MaxRoomUsers;
        const int status =
            outcome(m_ops.addRoom(gbkName, gbkTopic, gbkOps, maxUsers), "room", *name, "room " + *name + " added");
        // Said after the room exists, so a refused command does not warn about operators it did
        // not store.
        if (status == 0) warnUnregistered(gbkOps);
        return status;
    }

    // Changes one field by sending the room's whole set of values back with that one replaced. The
    // field's name, the permission's value and the encoding are checked before connecting; the
    // rest is left to AdminOps.
    int roomSet(const std::vector<std::string>& rest) {
        expectCount(rest, 3);
        const std::string name = gbk(rest[0], "the name");
        const std::string field = lowerAscii(rest[1]);
        const std::string value = gbk(rest[2], "the value");
        // Stays null when the field is no permission, and so decides which of the two ways below
        // is taken. Matching ignores case and allows a leading "pmt": both "Kick" and "PmtKick"
        // find the same entry.
        const base::RoomPermission* permission = nullptr;
        for (const base::RoomPermission* p : base::kShownPermissions)
            if (field == lowerAscii(p->shellName) || field == "pmt" + lowerAscii(p->shellName)) permission = p;
        const bool isEdit = field == "name" || field == "owner" || field == "ops" || field == "topic" || field == "max";
        if (!permission && !isEdit) throw UsageError("unknown field \"" + rest[1] + "\"");
        if (permission && value != "0" && value != "1") throw UsageError("a permission is 1 or 0");
        if (const int failed = connect()) return failed;
        const auto r = m_ops.room(name);
        if (!r) return fail("there is no room named " + rest[0]);
        const std::string done = "room " + rest[0] + ": " + rest[1] + " = " + rest[2];
        if (permission) {
            // setPermissions takes the complete set, so the other flags are copied from the room
            // as it was just read.
            RoomPermissions permissions = r->permissions;
            permissions.*permission->flag = value == "1";
            return outcome(m_ops.setPermissions(name, permissions), "room", rest[0], done);
        }
        // Starts from the current values for the same reason. The maximum is held as text, so what
        // the user typed goes to changeRoom unparsed, and a wrong number comes back as a result.
        RoomEdit edit{r->name, r->owner, r->oplist, r->topic, std::to_string(r->maxUsers)};
        if (field == "name") edit.name = value;
        if (field == "owner") edit.owner = value;
        if (field == "ops") edit.oplist = value;
        if (field == "topic") edit.topic = value;
        if (field == "max") edit.maxUsers = value;
        base::NullView quiet;
        const long long maxRoomUsers = ReadConfig(m_settings, quiet).MaxRoomUsers;
        const AdminResult result = m_ops.changeRoom(name, edit, maxRoomUsers);
        // Handled here because the clash is with the new name, rest[2], while outcome would print
        // the old one.
        if (result == AdminResult::Duplicate) return fail("a room named " + rest[2] + " exists already");
        // Also taken ahead of outcome, to add the actual limit to the message.
        if (result == AdminResult::TooMany)
            throw UsageError("the maximum is above MaxRoomUsers of the settings, " + std::to_string(maxRoomUsers));
        const int status = outcome(result, "room", rest[0], done);
        if (status == 0 && field == "ops") warnUnregistered(value);
        return status;
    }

    // The change stands; the warning says what it will not do.
    void warnUnregistered(const std::string& oplist) {
        // The list and the names found in it are GBK, so each is converted for the message. The
        // command's exit status is not affected.
        for (const std::string& name : m_ops.unregisteredOperators(oplist))
            m_err << m_what << ": warning: operator " << utf8(name)
                  << " is not a registered user; the entry gives nobody any right until a user of that name is "
                     "registered\n";
    }

    // --- users and operators -----------------------------------------------------------

    int user(const std::string& verb, const std::vector<std::string>& rest) {
        if (verb == "list") {
            expectCount(rest, 0);
            return userList(false);
        }
        if (verb == "show") return userShow(rest);
        if (verb == "add") {
            // The option may stand before or after the name. It is filtered out first, so that the
            // count below covers names alone.
            const bool sysop = std::find(rest.begin(), rest.end(), "--sysop") != rest.end();
            std::vector<std::string> names;
            for (const std::string& arg : rest)
                if (arg != "--sysop") names.push_back(arg);
            expectCount(names, 1);
            return userAdd(names[0], sysop);
        }
        if (verb == "passwd") {
            expectCount(rest, 1);
            const std::string name = gbk(rest[0], "the name");
            if (const int failed = connect()) return failed;
            // Checked before the password is asked for, so that nobody types one twice for a user
            // who does not exist.
            if (!m_ops.user(name)) return fail("there is no user named " + rest[0]);
            // password() runs before setPassword is entered, so entries that differ or are empty
            // throw while the old password is still in place.
            return outcome(m_ops.setPassword(name, password()), "user", rest[0], "password of " + rest[0] + " changed");
        }
        if (verb == "delete") {
            expectCount(rest, 1);
            const std::string name = gbk(rest[0], "the name");
            if (const int failed = connect()) return failed;
            return outcome(m_ops.deleteUser(name), "user", rest[0], "user " + rest[0] + " deleted");
        }
        throw UsageError("unknown command \"" + verb + "\"");
    }

    int sysop(const std::string& verb, const std::vector<std::string>& rest) {
        if (verb == "list") {
            expectCount(rest, 0);
            return userList(true);
        }
        if (verb == "add") {
            expectCount(rest, 1);
            // The same path as "user add --sysop": it makes a new user, and a name that is
            // registered already is refused there.
            return userAdd(rest[0], true);
        }
        if (verb == "remove") {
            expectCount(rest, 1);
            const std::string name = gbk(rest[0], "the name");
            if (const int failed = connect()) return failed;
            // Read first to tell a missing user from one who is no operator; the two get different
            // messages.
            const auto u = m_ops.user(name);
            if (!u) return fail("there is no user named " + rest[0]);
            if (!u->isOp) return fail(rest[0] + " is not a system operator");
            return outcome(m_ops.withdrawOperator(name), "user", rest[0],
                           rest[0] + " is no longer a system operator (still a user)");
        }
        throw UsageError("unknown command \"" + verb + "\"");
    }

    // Serves both "user list" and "sysop list". The heading and the rows are chosen by the same
    // flag and must keep the same number and order of columns.
    int userList(bool operatorsOnly) {
        if (const int failed = connect()) return failed;
        const auto names = operatorsOnly ? m_ops.operatorNames() : m_ops.userNames();
        if (!names) return fail("the users cannot be read");
        std::vector<std::vector<std::string>> rows;
        if (operatorsOnly) rows.push_back({"NAME", "REGISTERED", "LAST LOGON"});
        else rows.push_back({"NAME", "SYSOP", "REGISTERED", "LAST LOGON", "LAST IP", "POINTS"});
        for (const std::string& name : *names) {
            const auto u = m_ops.user(name);
            // A user deleted after the names were read is left out, as in the list of rooms.
            if (!u) continue;
            if (operatorsOnly) rows.push_back({utf8(u->name), u->registered, u->lastLogon});
            else rows.push_back({utf8(u->name), u->isOp ? "yes" : "no", u->registered, u->lastLogon, utf8(u->ip),
                                 std::to_string(u->points)});
        }
        printTable(m_out, rows);
        return 0;
    }

    int userShow(const std::vector<std::string>& rest) {
        expectCount(rest, 1);
        const std::string name = gbk(rest[0], "the name");
        if (const int failed = connect()) return failed;
        const auto u = m_ops.user(name);
        if (!u) return fail("there is no user named " + rest[0]);
        printFields(m_out, {{"name", utf8(u->name)},
                            {"sysop", u->isOp ? "yes" : "no"},
                            {"registered", u->registered},
                            {"last logon", u->lastLogon},
                            {"last ip", utf8(u->ip)},
                            {"points", std::to_string(u->points)}});
        return 0;
    }

    // The checks run from cheap to costly: the text and length need no connection, the lookups
    // need no password, and the password is asked for last.
    int userAdd(const std::string& utf8Name, bool sysop) {
        const std::string name = gbk(utf8Name, "the name");
        if (name.empty()) throw UsageError("the name must not be empty");
        if (base::isNickNameTooLong(name)) return outcome(AdminResult::TooLong, "user", utf8Name, "");
        if (const int failed = connect()) return failed;
        // Said before the password is asked for, which would be wasted.
        if (m_ops.user(name)) return fail("a user named " + utf8Name + " exists already");
        // A different spelling can still read as a registered name; the message gives both, so the
        // user sees which account is in the way.
        if (const auto lookAlike = m_ops.registeredLookAlike(name))
            return fail("a user named " + utf8(*lookAlike) + " exists already, and " + utf8Name + " reads as that name");
        return outcome(m_ops.addUser(name, password(), sysop), "user", utf8Name,
                       (sysop ? "system operator " : "user ") + utf8Name + " added");
    }

    // Members are built in this order and destroyed in reverse. The view and the settings come
    // before the database module, whose callbacks use them, and the module before the operations
    // that work on it. The streams are references and must outlive the object.
    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    CommandView m_view;
    SettingsStore m_settings;
    TDataMdl m_db;
    AdminOps m_ops;
    std::string m_what;
};

}  // namespace

// The comparison is exact, so "Room" is not a command.
bool isAdminCommand(const std::string& word) { return word == "room" || word == "user" || word == "sysop"; }

// The entry point for the shell: takes the words from the group on and returns the exit status.
int runAdminCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.empty() || !isAdminCommand(args[0])) {
        err << kUsage;
        return 2;
    }
    if (args.size() == 1) {
        err << args[0] << ": a command is missing (velorin-server " << args[0] << " help shows the usage)\n";
        return 2;
    }
    // Answered before a Command exists, so help works without settings or a database.
    if (args[1] == "help" || args[1] == "--help") {
        out << kUsage;
        return 0;
    }
    // Built outside the try block so that the handler below can still ask it for what().
    Command command(in, out, err);
    try {
        return command.run(args);
    } catch (const UsageError& e) {
        err << command.what() << ": " << e.line() << " (velorin-server " << args[0] << " help shows the usage)\n";
        return 2;
    }
}

}  // namespace store
