// The nine permissions of a room, as the room table and the database row both hold them.
#pragma once

#include <array>

namespace base {

struct RoomFlags {
    bool PmtChgTopic = false;
    bool PmtLock = false;
    bool PmtKick = false;
    bool PmtBan = false;
    bool PmtOpOther = false;
    bool PmtGuestSay = false;
    bool PmtPubSay = false;
    bool PmtMoreIpInto = false;
    bool PmtChgName = false;

    static RoomFlags allOn() {
        RoomFlags flags;
        for (bool RoomFlags::*flag : kOrder) flags.*flag = true;
        return flags;
    }
    bool operator==(const RoomFlags&) const = default;

    // The order of the database columns and of every dialog that lists them.
    static constexpr std::array<bool RoomFlags::*, 9> kOrder{
        &RoomFlags::PmtChgTopic, &RoomFlags::PmtLock,     &RoomFlags::PmtKick,
        &RoomFlags::PmtBan,      &RoomFlags::PmtOpOther,  &RoomFlags::PmtGuestSay,
        &RoomFlags::PmtPubSay,   &RoomFlags::PmtMoreIpInto, &RoomFlags::PmtChgName};
};

}  // namespace base
