// The records the scripts frame: a member (tag, public id, nick, sex, address, op,
// verified, join time, node, room, filter list) and a room (name, topic, owner, flags, system, locked,
// max, created), read back from their fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/server_room_store.h"

namespace redis {

constexpr std::size_t kMemberFields = 11;
constexpr std::size_t kRoomFields = 8;

// A number as the scripts wrote it; 0 when it is none.
double numberOf(std::string_view text);
// The permissions as a string of 0 and 1 in the database's column order, and back.
std::string flagsText(const base::RoomFlags& flags);
base::RoomFlags flagsOf(std::string_view text);
// The fields from `at` on; the node into `node`. No Socket.
engine::UserInfo memberAt(const std::vector<std::string_view>& fields, std::size_t at, std::string& node);
engine::Channel roomAt(const std::vector<std::string_view>& fields, std::size_t at);

}  // namespace redis
