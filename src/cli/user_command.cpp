// The "user" verbs, and the listing and adding the "sysop" verbs share.
#include "base/name_limit.h"
#include "cli/admin_verbs.h"

namespace cli {

using store::AdminResult;

// Reads the names first and then looks up each user singly, so a listing of n names costs n
// further lookups. With no names the table is still printed, holding the header row alone.
int listUsers(AdminSession& s, bool operatorsOnly) {
    if (const int failed = s.connect()) return failed;
    const auto names = operatorsOnly ? s.ops().operatorNames() : s.ops().userNames();
    if (!names) return s.fail("the users cannot be read");
    std::vector<std::vector<std::string>> rows;
    if (operatorsOnly) rows.push_back({"NAME", "REGISTERED", "LAST LOGON"});
    else rows.push_back({"NAME", "SYSOP", "REGISTERED", "LAST LOGON", "LAST IP", "POINTS"});
    for (const std::string& name : *names) {
        const auto u = s.ops().user(name);
        // A name that no longer finds its user, say one deleted since the names were read, is left
        // out instead of failing the whole list.
        if (!u) continue;
        if (operatorsOnly) rows.push_back({utf8(u->name), u->registered, u->lastLogon});
        else rows.push_back({utf8(u->name), u->isOp ? "yes" : "no", u->registered, u->lastLogon, utf8(u->ip),
                             std::to_string(u->points)});
    }
    printTable(s.out(), rows);
    return 0;
}

// The checks run from cheap to costly: the form of the name before connecting, then the lookups,
// and the password only once nothing else stands in the way.
int addUser(AdminSession& s, const std::string& utf8Name, bool sysop) {
    const std::string name = s.gbk(utf8Name, "the name");
    if (name.empty()) throw UsageError("the name must not be empty");
    if (base::isNickNameTooLong(name)) return s.outcome(AdminResult::TooLong, "user", utf8Name, "");
    if (const int failed = s.connect()) return failed;
    // Said before the password is asked for, which would be wasted.
    if (s.ops().user(name)) return s.fail("a user named " + utf8Name + " exists already");
    // The exact name was ruled out just above, so a hit here is a different spelling, and the
    // message gives both names.
    if (const auto lookAlike = s.ops().registeredLookAlike(name))
        return s.fail("a user named " + utf8(*lookAlike) + " exists already, and " + utf8Name + " reads as that name");
    // The password is obtained while the arguments of this call are evaluated, hence after every
    // return above.
    return s.outcome(s.ops().addUser(name, s.password(), sysop), "user", utf8Name,
                     (sysop ? "system operator " : "user ") + utf8Name + " added", "the password");
}

namespace {

int userList(AdminSession& s, const Args&) { return listUsers(s, false); }

// words[0] exists here and in the handlers below because their rows ask for one word, and
// parseArgs throws on any other count before a handler runs.
int userShow(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    const std::string name = s.gbk(shown, "the name");
    if (const int failed = s.connect()) return failed;
    const auto u = s.ops().user(name);
    if (!u) return s.fail("there is no user named " + shown);
    printFields(s.out(), {{"name", utf8(u->name)},
                          {"sysop", u->isOp ? "yes" : "no"},
                          {"registered", u->registered},
                          {"last logon", u->lastLogon},
                          {"last ip", utf8(u->ip)},
                          {"points", std::to_string(u->points)}});
    return 0;
}

int userAdd(AdminSession& s, const Args& args) { return addUser(s, args.words[0], args.flag); }

int userPasswd(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    const std::string name = s.gbk(shown, "the name");
    if (const int failed = s.connect()) return failed;
    // Looked up first so that nobody types a password for an unknown name. The result of
    // setPassword still goes through outcome, as the user may vanish in between.
    if (!s.ops().user(name)) return s.fail("there is no user named " + shown);
    return s.outcome(s.ops().setPassword(name, s.password()), "user", shown, "password of " + shown + " changed",
                     "the password");
}

// Needs no lookup beforehand: nothing is asked of the caller, and the result of deleteUser decides
// what is reported.
int userDelete(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    const std::string name = s.gbk(shown, "the name");
    if (const int failed = s.connect()) return failed;
    return s.outcome(s.ops().deleteUser(name), "user", shown, "user " + shown + " deleted");
}

// No row names options, so the flag may stand on either side of the word: "add --sysop bob" and
// "add bob --sysop" both give words {"bob"} with flag set.
constexpr AdminVerb kUserVerbs[] = {
    {"list", {}, &userList},
    {"show", {.words = 1}, &userShow},
    {"add", {.words = 1, .flag = "--sysop"}, &userAdd},
    {"passwd", {.words = 1}, &userPasswd},
    {"delete", {.words = 1}, &userDelete},
};

}  // namespace

VerbFamily<AdminSession> userVerbs() { return kUserVerbs; }

}  // namespace cli
