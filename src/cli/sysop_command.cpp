// The "sysop" verbs: system operators are users with a mark.
#include "cli/admin_verbs.h"

namespace cli {
namespace {

int sysopList(AdminSession& s, const Args&) { return listUsers(s, true); }

// A registered user is promoted, as the operator dialog offers; anyone else is added.
int sysopAdd(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    const std::string name = s.gbk(shown, "the name");
    // An empty name goes straight to addUser, with no connection or lookup here.
    if (name.empty()) return addUser(s, shown, true);
    if (const int failed = s.connect()) return failed;
    const auto u = s.ops().user(name);
    // addUser takes UTF-8, so it gets shown and not the GBK text used for the lookup.
    if (!u) return addUser(s, shown, true);
    // Repeating the command returns 1 and leaves the user as is.
    if (u->isOp) return s.fail(shown + " is a system operator already");
    return s.outcome(s.ops().promoteOperator(name), "user", shown,
                     "user " + shown + " is now a system operator (password unchanged)");
}

// Withdraws the operator mark and keeps the user. The lookup comes first so that an unknown user
// and a user without the mark get different messages.
int sysopRemove(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    const std::string name = s.gbk(shown, "the name");
    if (const int failed = s.connect()) return failed;
    const auto u = s.ops().user(name);
    if (!u) return s.fail("there is no user named " + shown);
    if (!u->isOp) return s.fail(shown + " is not a system operator");
    return s.outcome(s.ops().withdrawOperator(name), "user", shown,
                     shown + " is no longer a system operator (still a user)");
}

// Both sysopAdd and sysopRemove read args.words[0] untested and rely on the count of one here.
constexpr AdminVerb kSysopVerbs[] = {
    {"list", {}, &sysopList},
    {"add", {.words = 1}, &sysopAdd},
    {"remove", {.words = 1}, &sysopRemove},
};

}  // namespace

VerbFamily<AdminSession> sysopVerbs() { return kSysopVerbs; }

}  // namespace cli
