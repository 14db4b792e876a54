// The verb tables of the room, user and sysop families.
#pragma once

#include <string>

#include "cli/admin_session.h"

namespace cli {

VerbFamily<AdminSession> roomVerbs();
VerbFamily<AdminSession> userVerbs();
VerbFamily<AdminSession> sysopVerbs();

// Shared by the user and sysop families.
int listUsers(AdminSession& s, bool operatorsOnly);
int addUser(AdminSession& s, const std::string& utf8Name, bool sysop);

}  // namespace cli
