// The push messages the engine itself sends: entering, leaving, the user list, keep-alive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"

namespace engine {

struct UserInfo;

inline constexpr std::string_view kNop = "Nop|Nop";

// Last field of "init": topic + "　　由" + owner + "创建于" + short date + "日.".
std::string roomDescription(std::string_view topic, std::string_view owner, base::DateTime createTime);

// The verified flag comes before the operator flag here, unlike every other kind.
std::string pushInit(std::string_view nick, bool verified, bool isOp, std::string_view ip,
                     std::string_view room, std::string_view description);

// Wherever a message shows a chatter to others, the public id stands in the tag's place.
// "showuserlist": nickname, public id, sex, operator flag, verified flag for each member in
// order; no members give the kind word alone.
std::string pushUserList(const std::vector<UserInfo>& members);

std::string pushAddUser(const UserInfo& user);
std::string pushUserLeft(std::string_view publicId);

}  // namespace engine
