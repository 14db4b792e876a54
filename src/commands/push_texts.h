// Every push message the server sends: kind word and fields in order, and every notice text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.h"
#include "base/gbk.h"
#include "engine/room_store.h"

// Fields are placed as they are given: nothing here escapes. Text a chatter supplied
// goes through base::escapeChatText before it reaches these builders.
//
// The texts below are converted to GBK while the program starts; do not use them in
// the initialiser of another namespace-scope constant.
namespace commands {

// Fixed whole messages. The engine's own (init, adduser, userleft, the user list, the
// keep-alive) are in engine/engine_messages.h.
inline const base::GbkText kRestartNotice{"沃岑|<font color=red>由于系统故障，重新启动服务器</font>"};
inline const base::GbkText kWrongCommand{"系统|沃岑提示：错误的命令！"};
// The shared room table did not answer in time (a node of a site).
inline const base::GbkText kBusy{"系统|沃岑提示：服务器忙，请稍后再试！"};

// The addressee of a line to the whole room.
inline const base::GbkText kEveryone{"大家"};

// "<font class=\"time\">(" + long time + ")</font>", appended to a chat text.
std::string timeStamp(base::DateTime at = base::now());

std::string pushAddChannel(const engine::UserInfo& user);
std::string pushLeftChannel(std::string_view publicId, std::string_view newRoom);

// The presentation values a page sends with a line, passed on unchanged.
struct ChatLook {
    std::string_view color;
    std::string_view act;
    std::string_view face;
};

// Chatters appear by their public ids, never by their tags: the lines reach others.
// The text gets its time stamp here, from `at`; each message reads the clock itself.
std::string pushPublic(std::string_view senderNick, std::string_view senderId,
                       std::string_view toNick, std::string_view toId, const ChatLook& look,
                       std::string_view text, base::DateTime at = base::now());
// To the whole room: "大家" and an empty id in the addressee's places.
std::string pushPublicToAll(std::string_view senderNick, std::string_view senderId,
                            const ChatLook& look, std::string_view text,
                            base::DateTime at = base::now());
std::string pushSelfBack(std::string_view toId, std::string_view toNick, std::string_view text,
                         const ChatLook& look, std::string_view whisper,
                         base::DateTime at = base::now());
std::string pushToYou(std::string_view senderId, std::string_view senderNick,
                      std::string_view text, const ChatLook& look, std::string_view whisper,
                      base::DateTime at = base::now());

std::string pushChangeName(std::string_view publicId, std::string_view newNick, bool isOp, bool verified);
std::string pushKick(std::string_view operatorNick);
std::string pushBan(std::string_view operatorNick);
std::string pushOp(std::string_view publicId);
std::string pushUnop(std::string_view publicId);
// One field: text + "<font size=2 color=#FF80FF>(" + sender + ")</font>".
std::string pushBroadcast(std::string_view text, std::string_view senderNick);

// Nickname, "yes", room, sex, IP, operator flag, verified flag, JoinTime as date and time.
std::string pushWhoisFound(const engine::UserInfo& user);
// "whois|" + name + "|no||||||".
std::string pushWhoisUnknown(std::string_view name);

// An empty note adds no field.
std::string pushInvite(std::string_view inviterNick, std::string_view inviterRoom,
                       std::string_view note = {});

// Name and head count of every room in table order, then one empty field.
std::string pushChannelList(const std::vector<engine::RoomSummary>& rooms);
// The list as stored: public ids, each already followed by "|".
std::string pushFilterList(std::string_view filterList);
std::string pushListBan(const std::vector<std::string>& banIps);

std::string pushSystem(std::string_view notice);

// A notice with pieces that the command fills in: head + piece + tail, or
// head + first + middle + second + tail.
class OnePieceNotice {
public:
    OnePieceNotice(std::string_view headUtf8, std::string_view tailUtf8)
        : m_head(headUtf8), m_tail(tailUtf8) {}
    std::string operator()(std::string_view piece) const;

private:
    base::GbkText m_head;
    base::GbkText m_tail;
};

class TwoPieceNotice {
public:
    TwoPieceNotice(std::string_view headUtf8, std::string_view middleUtf8, std::string_view tailUtf8)
        : m_head(headUtf8), m_middle(middleUtf8), m_tail(tailUtf8) {}
    std::string operator()(std::string_view first, std::string_view second) const;

private:
    base::GbkText m_head;
    base::GbkText m_middle;
    base::GbkText m_tail;
};

// The texts of "system" messages, without the "system|" that pushSystem puts in front.
// Spelling and punctuation (full-width or ASCII) are the system's own; keep them.
namespace notice {

// /msg
inline const base::GbkText kGuestMayNotSpeak{
    "<font color=Red>系统禁止游客发言，请先<a href=\"register.htm\" target=\"_Top\">注册</a>后进入！</font>"};
inline const base::GbkText kEmptyLine{"<font color=green>说话内容不能为空！</font>"};
inline const base::GbkText kPublicTalkTidying{"<font color=Red>系统正在整理,禁止公聊!,请先选择聊天对象</font>"};
inline const base::GbkText kAddresseeGone{"您说话的对象已经不在聊天室！"};
inline const OnePieceNotice filteredBy{"", "已经将你屏蔽！你的话他看不到！"};  // addressee
inline const base::GbkText kPublicTalkOff{
    "<font color=Red>系统禁止公聊!,请选择对象<font color=green>私聊</font></font>"};

// /nick
inline const base::GbkText kRenameOff{"沃岑提示:现在系统禁止改名称！"};
inline const base::GbkText kRenameNoName{"沃岑提示：改名字失败，请输入您的名称！"};
inline const base::GbkText kRenameTooLong{"沃岑提示：改名字失败，名称最多20个字符！"};
inline const OnePieceNotice nameInUse{"<font color=green>沃岑提示：系统目前已经有此名称:", "</font>"};
// The password typed is not repeated.
// A password given while the address has spent its budget of checks.
inline const base::GbkText kTooManyAttempts{"沃岑提示：登录尝试过于频繁，请稍后再试！"};
inline const base::GbkText kWrongPassword{
    "<font color=green>沃岑提示：你输入的密码不对!,请重新输入密码，格式为/nick 名称 密码</font>"};
inline const OnePieceNotice nameRegistered{
    "<font color=green>沃岑提示：名称:",
    "已经被注册！如果您是这个用户，请输入密码，格式为/nick 名称 密码 ，否则请选择其他名称！</font>"};

// /kick, /ban
inline const base::GbkText kKickNoName{"沃岑提示：错误的命令,请输入被踢人的名称！"};
inline const base::GbkText kTargetOffline{"沃岑提示：您要操作的用户不在线！"};  // also /op, /unop
inline const OnePieceNotice kickNotOp{"", ":你不是管理员，没有踢人的权限!"};  // sender
inline const OnePieceNotice kickTargetIsOp{"沃岑提示：", "也是管理员，你没有踢人的权限!"};  // target
inline const OnePieceNotice kickForbidden{"沃岑提示:", ":此频道禁止踢人!"};  // sender
// To the room: target, sender.
inline const TwoPieceNotice kicked{"<font color=red>警告：", "由于违反了聊天规则，被管理员", "踢出房间!</font>"};
inline const OnePieceNotice banNotOp{"", ":你不是管理员，没有封锁IP的权限!"};  // sender
inline const OnePieceNotice banTargetIsOp{"沃岑提示:", "也是管理员，你没有封锁的权限!"};  // target
inline const OnePieceNotice banForbidden{"沃岑提示:", ":此频道禁止封锁IP!"};  // sender
// To the room: target, sender.
inline const TwoPieceNotice banned{"<font color=red>封锁：", "由于违反了聊天规则，IP地址被",
                                   "封锁!将不能进入本房间！</font>"};
// The command word alone, worded after /kick's.
inline const base::GbkText kBanNoName{"沃岑提示：错误的命令,请输入要封锁的聊友名称！"};

// /unban, /listban
inline const base::GbkText kUnbanNotOp{"沃岑提示：你不是管理员，没有封锁IP的权限!"};
inline const base::GbkText kUnbanNoAddress{"<font color=green>错误的命令:解锁IP地址不能为空！</font>"};
inline const base::GbkText kUnbanAll{"沃岑提示：所有被封锁的IP全部清除!"};
inline const OnePieceNotice unbanned{"沃岑提示：成功解锁IP:[", "]"};  // the entry removed
inline const OnePieceNotice unbanFailed{"解锁IP[", "]失败！没有这个IP!"};  // the text given
inline const base::GbkText kListBanNotOp{"沃岑提示：你不是管理员，没有查看被封锁IP列表的权限!"};

// /topic, /lock, /unlock; the pieces are the sender unless said otherwise.
inline const base::GbkText kTopicEmpty{"沃岑提示：频道主题不能为空！"};
inline const OnePieceNotice topicNotOp{"", "你不是管理员，没有更改房间主题的权限!"};
inline const OnePieceNotice topicForbidden{"沃岑提示:", ":此频道禁止房间主题!"};
inline const TwoPieceNotice topicChanged{"", "将房间主题更改为：", ""};  // to the room: sender, topic
inline const OnePieceNotice alreadyLocked{"", "：此房间已经被锁定！"};
inline const OnePieceNotice lockNotOp{"", "你不是管理员，没有锁定房间的权限"};
inline const OnePieceNotice lockForbidden{"", "：此房间管理员设置为禁止锁定！"};
inline const OnePieceNotice locked{"", "将房间锁定.别人将不能进入此房间！"};  // to the room
inline const OnePieceNotice unlockNotOp{"", "你不是管理员，没有解锁房间的权限!"};
inline const OnePieceNotice notLocked{"nuv提示：", "房间本来就没有锁定！"};
inline const OnePieceNotice unlocked{"<font color=Green>", "将房间解锁.别人将可以进入此房间！</font>"};  // to the room

// /op, /unop, /broadcast
inline const base::GbkText kOpNoName{"沃岑提示：错误的命令,请输入要升级的聊友名称！"};  // also /unop
inline const OnePieceNotice alreadyOp{"沃岑提示：", "已经是管理员!"};  // target
inline const OnePieceNotice opNotStanding{"", "你不是系统管理员，没有给别人升级的权限！"};  // sender
inline const OnePieceNotice opForbidden{"", ":此房间禁止升级临时管理员！"};  // sender
inline const OnePieceNotice unopStanding{"", "对方是系统管理员，不能降级！"};  // sender
inline const OnePieceNotice unopNotStanding{"", "你不是系统管理员，不能给别人降级！"};  // sender
inline const OnePieceNotice notOp{"沃岑提示：", "不是管理员！"};  // target
inline const OnePieceNotice broadcastNotOp{"", "你不是管理员，没有广播的权限"};  // sender
inline const base::GbkText kBroadcastEmpty{"广播的内容不能为空！"};

// /setsysop, /setop; the pieces are the target. "To the sender's room" marks broadcasts.
inline const base::GbkText kSetSysOpOff{"沃岑提示：禁止设定系统管理员！！"};
inline const base::GbkText kSetSysOpTargetOffline{"沃岑提示：您要设置为系统管理员的用户已经离线！"};
inline const base::GbkText kNotSystemOp{"你不是系统管理员，没有给别人升级的权限！"};  // both commands
inline const OnePieceNotice alreadySysOp{"", "也是系统管理员！"};
inline const OnePieceNotice sysOpSet{"成功将", "设置为系统管理员！重新进入后就拥有管理员权限！"};  // to the sender's room
inline const OnePieceNotice sysOpNotRegistered{"", "不是注册用户，不能设置为系统管理员！"};  // to the sender's room
inline const base::GbkText kSetOpForbidden{"沃岑提示：此房间禁止增加管理员！！"};
inline const base::GbkText kSetOpTargetOffline{"沃岑提示：您要解除设置为系统管理员的用户已经离线！"};
inline const OnePieceNotice alreadyRoomOp{"", "已经是管理员！"};
inline const OnePieceNotice roomOpSet{"成功将", "设置为此房间的管理员！重新进入后就拥有管理员权限！"};  // to the sender's room
inline const OnePieceNotice roomOpNotRegistered{"", "不是注册用户，不能设置为此房间的管理员！"};  // to the sender's room
// The command word alone, worded after /kick's.
inline const base::GbkText kSetSysOpNoName{"沃岑提示：错误的命令,请输入要设置为系统管理员的聊友名称！"};
inline const base::GbkText kSetOpNoName{"沃岑提示：错误的命令,请输入要设置为此房间管理员的聊友名称！"};

// /restart
inline const base::GbkText kRestartWrong{"错误的操作！"};
inline const base::GbkText kRestartDenied{"您没有执行这个操作的权限！"};

// /join, /whois, /invite, /filter, /unfilter
inline const base::GbkText kJoinNoName{"请输入您要加入房间的名称！"};
inline const base::GbkText kJoinSameRoom{"您已经在这个房间！"};
inline const base::GbkText kJoinCreateOff{"系统现在不容许创建新房间！"};
inline const base::GbkText kJoinTooManyRooms{"已经达到系统最大房间数目，现在不容许创建新房间！"};
inline const base::GbkText kJoinRoomFull{"此房间人数已经达到满员，不能登录！"};
inline const base::GbkText kJoinLocked{"沃岑提示：这个房间被锁定，不能进入！"};
// Worded after the refusal at log-in, which is an alert page there.
inline const base::GbkText kJoinBanned{"沃岑提示：你的IP地址被此房间封锁，不能进入！"};
// A new name or room name that could split fields or carry markup (/nick, /join).
inline const base::GbkText kNameSpecialCharacters{"沃岑提示：名称不能包含特殊字符！"};
inline const base::GbkText kWhoisNoName{"查找的聊友不能为空！"};
inline const base::GbkText kInviteNoName{"邀请的聊友不能为空！"};
inline const OnePieceNotice inviteSent{"成功向:<font color=red>", "</font>发出邀请！请等候回音！"};  // name given
inline const OnePieceNotice inviteNotFound{"没有找到:<font color=red>", "</font>聊友！"};  // name given
inline const base::GbkText kFilterTargetOffline{"沃岑提示：您要屏蔽的用户已经离线！"};
inline const base::GbkText kFilterSelf{"沃岑提示：您不能对自己屏蔽！！"};
inline const OnePieceNotice alreadyFiltered{"沃岑提示:用户", "已经被您屏蔽！"};  // target
inline const OnePieceNotice filtered{"您成功的将", "屏蔽！"};  // target
inline const base::GbkText kUnfilterTargetOffline{"沃岑提示：您要解除屏蔽的用户已经离线！"};
inline const OnePieceNotice notFiltered{"沃岑提示:用户", "没有被您屏蔽！"};  // target
inline const OnePieceNotice unfiltered{"您成功的将", "解除屏蔽！"};  // target

}  // namespace notice
}  // namespace commands
