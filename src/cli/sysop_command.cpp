// The "sysop" verbs: system operators are users with a mark.
#include "cli/admin_verbs.h"

namespace cli {
namespace {

int sysopList(AdminSession& s, const Args&) { return listUsers(s, true); }

int sysopAdd(AdminSession& s, const Args& args) { return addUser(s, args.words[0], true); }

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

constexpr AdminVerb kSysopVerbs[] = {
    {"list", {}, &sysopList},
    {"add", {.words = 1}, &sysopAdd},
    {"remove", {.words = 1}, &sysopRemove},
};

}  // namespace

VerbFamily<AdminSession> sysopVerbs() { return kSysopVerbs; }

}  // namespace cli
