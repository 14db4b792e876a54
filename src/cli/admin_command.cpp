/*
 * Runs one administration sub-command: it checks the words, picks the verb family by the first one
 * and passes the verb with its remaining arguments to runVerb, together with a fresh AdminSession.
 * Usage mistakes found here or thrown as UsageError end with 2; otherwise a verb's own result is
 * returned.
 */
#include "cli/admin_command.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "cli/admin_verbs.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "usage: room list | show NAME | add NAME --topic TOPIC [--ops \"a#b#\"] | set NAME FIELD VALUE | delete NAME\n"
    "         FIELD: name, owner, ops, topic, max, or a permission: GuestSay PubSay ChgName MoreIpInto\n"
    "                Kick Ban OpOther Lock (VALUE 1 or 0)\n"
    "       user list | show NAME | add NAME [--sysop] | passwd NAME | delete NAME\n"
    "       sysop list | add NAME | remove NAME\n"
    "  passwords are read from the terminal, or as one line of standard input when it is not one\n";

VerbFamily<AdminSession> familyOf(const std::string& word) {
    if (word == "room") return roomVerbs();
    if (word == "user") return userVerbs();
    // Stands for "sysop": runAdminCommand has already turned away words that isAdminCommand does
    // not know.
    return sysopVerbs();
}

}  // namespace

bool isAdminCommand(const std::string& word) { return word == "room" || word == "user" || word == "sysop"; }

int runAdminCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.empty() || !isAdminCommand(args[0])) {
        err << kUsage;
        return 2;
    }
    if (args.size() == 1) {
        err << args[0] << ": a command is missing (velorin-server " << args[0] << " help shows the usage)\n";
        return 2;
    }
    const std::string& verb = args[1];
    // Answered before the session exists, because its constructor calls openDatabase and the usage
    // text needs no database.
    if (verb == "help" || verb == "--help") {
        out << kUsage;
        return 0;
    }
    // Declared outside the try block, since the handler still reads its what().
    AdminSession session(in, out, err, args[0] + " " + verb);
    try {
        return runVerb(familyOf(args[0]), verb, {args.begin() + 2, args.end()}, session);
    } catch (const UsageError& e) {
        err << session.what() << ": " << e.line() << " (velorin-server " << args[0] << " help shows the usage)\n";
        return 2;
    }
}

}  // namespace cli
