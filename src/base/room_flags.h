// The nine permissions of a room, as the room table and the database row both hold them,
// and the one table that names each for the database, the shell and the room dialog.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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

    static RoomFlags allOn();
    bool operator==(const RoomFlags&) const = default;

    // The order of the database columns.
    static const std::array<bool RoomFlags::*, 9> kOrder;
};

// Which column of the room dialog's permission box holds a permission; the shell lists
// them in the same order, the chatters' column first.
enum class PermissionGroup { Unshown, Chatters, Operators };

struct RoomPermission {
    bool RoomFlags::*flag;
    std::string_view column;      // channeldata's column
    std::string_view shellName;   // the shell's FIELD, matched without case, "Pmt" in front or not
    std::string_view label;       // the dialog's check box, UTF-8
    std::string_view hint;        // the check box's tool tip, UTF-8; mostly none
    std::string_view widgetName;  // the check box's object name, as scripts and tests find it
    PermissionGroup group;
    int row;  // from the top of its column, 1 below the column's heading
};

// In the order of the database columns. Changing the topic is neither in the dialog nor
// in the shell: the row keeps what initdb or another tool stored.
inline constexpr std::array<RoomPermission, 9> kRoomPermissions{{
    {&RoomFlags::PmtChgTopic, "pmtchgtopic", "", "", "", "", PermissionGroup::Unshown, 0},
    {&RoomFlags::PmtLock, "PmtLock", "Lock", "是否容许锁定房间", "", "Lock", PermissionGroup::Operators, 4},
    {&RoomFlags::PmtKick, "PmtKick", "Kick", "是否容许踢人", "", "Kick", PermissionGroup::Operators, 1},
    {&RoomFlags::PmtBan, "PmtBan", "Ban", "是否容许封锁IP", "", "ban", PermissionGroup::Operators, 2},
    {&RoomFlags::PmtOpOther, "PmtOpOther", "OpOther", "是否容许授权他人为管理员", "", "OpOther",
     PermissionGroup::Operators, 3},
    {&RoomFlags::PmtGuestSay, "PmtGuestSay", "GuestSay", "容许游客发言", "", "GuestSay", PermissionGroup::Chatters, 1},
    {&RoomFlags::PmtPubSay, "PmtPubSay", "PubSay", "是否容许公聊", "[可以在人数较多的时候选择此项，以减小服务器压力]",
     "PubSay", PermissionGroup::Chatters, 2},
    {&RoomFlags::PmtMoreIpInto, "PmtMoreIpInto", "MoreIpInto", "是否容许同一个IP地址多人进入", "", "MoreIpInto",
     PermissionGroup::Chatters, 4},
    {&RoomFlags::PmtChgName, "PmtChgName", "ChgName", "是否容许游客改名", "", "ChgName", PermissionGroup::Chatters, 3},
}};

inline constexpr std::array<bool RoomFlags::*, 9> RoomFlags::kOrder = [] {
    std::array<bool RoomFlags::*, 9> order{};
    for (std::size_t i = 0; i < kRoomPermissions.size(); ++i) order[i] = kRoomPermissions[i].flag;
    return order;
}();

inline RoomFlags RoomFlags::allOn() {
    RoomFlags flags;
    for (bool RoomFlags::*flag : kOrder) flags.*flag = true;
    return flags;
}

// The eight that the room dialog and the shell show, in their order: down the chatters'
// column, then down the operators'.
inline constexpr std::array<const RoomPermission*, 8> kShownPermissions = [] {
    std::array<const RoomPermission*, 8> shown{};
    std::size_t n = 0;
    for (const RoomPermission& p : kRoomPermissions)
        if (p.group != PermissionGroup::Unshown) shown[n++] = &p;
    std::sort(shown.begin(), shown.end(), [](const RoomPermission* a, const RoomPermission* b) {
        return a->group != b->group ? a->group < b->group : a->row < b->row;
    });
    return shown;
}();

// ", PmtA, PmtB": the columns of these permissions, each after a comma and a space.
template <std::size_t N>
std::string permissionColumns(const std::array<const RoomPermission*, N>& permissions) {
    std::string out;
    for (const RoomPermission* p : permissions) (out += ", ") += p->column;
    return out;
}

inline std::string permissionColumns() {
    std::string out;
    for (const RoomPermission& p : kRoomPermissions) (out += ", ") += p.column;
    return out;
}

}  // namespace base
