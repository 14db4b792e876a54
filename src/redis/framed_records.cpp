/*
 * Turns the flat field lists of script answers into engine members and rooms, and room flags into
 * text and back. memberAt and roomAt read consecutive fields from an offset and check no bounds,
 * so the caller must first make sure that kMemberFields or kRoomFields entries stand there.
 */
#include "redis/framed_records.h"

#include <exception>

namespace redis {

double numberOf(std::string_view text) {
    try {
        // stod stops at the first character that is no part of a number, so "12x" gives 12.
        return std::stod(std::string(text));
    } catch (const std::exception&) {
        return 0;
    }
}

std::string flagsText(const base::RoomFlags& flags) {
    std::string text;
    for (const auto member : base::RoomFlags::kOrder) text += flags.*member ? '1' : '0';
    return text;
}

base::RoomFlags flagsOf(std::string_view text) {
    base::RoomFlags flags;
    // A short text leaves the remaining flags at their defaults, and a long one has its tail
    // ignored.
    for (std::size_t i = 0; i < base::RoomFlags::kOrder.size() && i < text.size(); ++i)
        flags.*base::RoomFlags::kOrder[i] = text[i] == '1';
    return flags;
}

engine::UserInfo memberAt(const std::vector<std::string_view>& fields, std::size_t at, std::string& node) {
    engine::UserInfo user;
    user.UserTag = fields[at];
    user.PublicId = fields[at + 1];
    user.NickName = fields[at + 2];
    user.Sex = fields[at + 3];
    user.Ip = fields[at + 4];
    user.IsOp = fields[at + 5] == "1";
    user.Verified = fields[at + 6] == "1";
    user.JoinTime = numberOf(fields[at + 7]);
    node = fields[at + 8];
    user.ChannelName = fields[at + 9];
    user.FilterList = fields[at + 10];
    return user;
}

engine::Channel roomAt(const std::vector<std::string_view>& fields, std::size_t at) {
    engine::Channel room;
    room.ChannelName = fields[at];
    room.Topic = fields[at + 1];
    room.Owner = fields[at + 2];
    room.Flags = flagsOf(fields[at + 3]);
    room.IsSystem = fields[at + 4] == "1";
    room.Locked = fields[at + 5] == "1";
    room.MaxUserCount = static_cast<std::int32_t>(numberOf(fields[at + 6]));
    room.CreateTime = numberOf(fields[at + 7]);
    return room;
}

}  // namespace redis
