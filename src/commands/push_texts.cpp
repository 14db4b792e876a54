#include "commands/push_texts.h"

#include <mutex>

namespace commands {
namespace {

const base::GbkText kCreatedBy{"　　由"};
const base::GbkText kCreatedOn{"创建于"};
const base::GbkText kDayEnd{"日."};

constexpr std::string_view kTimeStart = "<font class=\"time\">(";
constexpr std::string_view kTimeEnd = ")</font>";
constexpr std::string_view kBroadcastFrom = "<font size=2 color=#FF80FF>(";
constexpr std::string_view kBroadcastEnd = ")</font>";

std::string_view flag(bool on) { return on ? "yes" : "no"; }

// A message under construction: the kind word, then "|" and a field per add().
class Message {
public:
    explicit Message(std::string_view kind) : m_text(kind) {}
    Message& add(std::string_view field) {
        m_text += '|';
        m_text += field;
        return *this;
    }
    Message& addFlag(bool on) { return add(flag(on)); }
    // Nickname, tag, sex, operator flag, verified flag.
    Message& addUser(const engine::UserInfo& user) {
        return add(user.NickName).add(user.UserTag).add(user.Sex).addFlag(user.IsOp).addFlag(user.Verified);
    }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

std::string stamped(std::string_view text, base::DateTime at) {
    return std::string(text) + timeStamp(at);
}

}  // namespace

std::string timeStamp(base::DateTime at) {
    std::string stamp(kTimeStart);
    stamp += base::formatLongTime(at);
    stamp += kTimeEnd;
    return stamp;
}

std::string roomDescription(std::string_view topic, std::string_view owner, base::DateTime createTime) {
    std::string text(topic);
    text += kCreatedBy.str();
    text += owner;
    text += kCreatedOn.str();
    text += base::formatShortDate(createTime);
    text += kDayEnd.str();
    return text;
}

std::string pushInit(std::string_view nick, bool verified, bool isOp, std::string_view ip,
                     std::string_view room, std::string_view description) {
    return Message("init").add(nick).addFlag(verified).addFlag(isOp).add(ip).add(room).add(description).take();
}

std::string MakeUserList(engine::ChatState& state, const std::string& roomName) {
    Message message("showuserlist");
    std::scoped_lock lock(state.ChannelLock);
    const int index = state.indexOfChannel(roomName);
    if (index >= 0)
        for (const engine::UserInfo& user : state.Channels[static_cast<std::size_t>(index)].Users)
            message.addUser(user);
    return message.take();
}

std::string pushAddUser(const engine::UserInfo& user) { return Message("adduser").addUser(user).take(); }

std::string pushAddChannel(const engine::UserInfo& user) { return Message("addchannel").addUser(user).take(); }

std::string pushLeftChannel(std::string_view tag, std::string_view newRoom) {
    return Message("leftchannel").add(tag).add(newRoom).take();
}

std::string pushUserLeft(std::string_view tag) { return Message("userleft").add(tag).take(); }

std::string pushPublic(std::string_view senderNick, std::string_view senderTag,
                       std::string_view toNick, std::string_view toTag, const ChatLook& look,
                       std::string_view text, base::DateTime at) {
    return Message("public")
        .add(senderNick).add(senderTag).add(toNick).add(toTag)
        .add(look.color).add(look.act).add(look.face)
        .add(stamped(text, at))
        .take();
}

std::string pushPublicToAll(std::string_view senderNick, std::string_view senderTag,
                            const ChatLook& look, std::string_view text, base::DateTime at) {
    return pushPublic(senderNick, senderTag, kEveryone, {}, look, text, at);
}

std::string pushSelfBack(std::string_view toTag, std::string_view toNick, std::string_view text,
                         const ChatLook& look, std::string_view whisper, base::DateTime at) {
    return Message("selfback")
        .add(toTag).add(toNick).add(stamped(text, at))
        .add(look.color).add(look.act).add(look.face).add(whisper)
        .take();
}

std::string pushToYou(std::string_view senderTag, std::string_view senderNick,
                      std::string_view text, const ChatLook& look, std::string_view whisper,
                      base::DateTime at) {
    return Message("toyou")
        .add(senderTag).add(senderNick).add(stamped(text, at))
        .add(look.color).add(look.act).add(look.face).add(whisper)
        .take();
}

std::string pushChangeName(std::string_view tag, std::string_view newNick, bool isOp, bool verified) {
    return Message("changename").add(tag).add(newNick).addFlag(isOp).addFlag(verified).take();
}

std::string pushKick(std::string_view operatorNick) { return Message("kick").add(operatorNick).take(); }

std::string pushBan(std::string_view operatorNick) { return Message("ban").add(operatorNick).take(); }

std::string pushOp(std::string_view tag) { return Message("op").add(tag).take(); }

std::string pushUnop(std::string_view tag) { return Message("unop").add(tag).take(); }

std::string pushBroadcast(std::string_view text, std::string_view senderNick) {
    std::string field(text);
    field += kBroadcastFrom;
    field += senderNick;
    field += kBroadcastEnd;
    return Message("broadcast").add(field).take();
}

std::string pushWhoisFound(const engine::UserInfo& user) {
    return Message("whois")
        .add(user.NickName).addFlag(true).add(user.ChannelName).add(user.Sex).add(user.Ip)
        .addFlag(user.IsOp).addFlag(user.Verified).add(base::formatDateTime(user.JoinTime))
        .take();
}

std::string pushWhoisUnknown(std::string_view name) {
    Message message("whois");
    message.add(name).addFlag(false);
    for (int i = 0; i < 6; ++i) message.add("");
    return message.take();
}

std::string pushInvite(std::string_view inviterNick, std::string_view inviterRoom, std::string_view note) {
    Message message("invite");
    message.add(inviterNick).add(inviterRoom);
    if (!note.empty()) message.add(note);
    return message.take();
}

std::string pushChannelList(const std::vector<engine::Channel>& channels) {
    Message message("channellist");
    for (const engine::Channel& room : channels)
        message.add(room.ChannelName).add(std::to_string(room.Users.size()));
    return message.add("").take();
}

std::string pushFilterList(std::string_view filterList) {
    return Message("filterlist").add(filterList).take();
}

std::string pushListBan(const std::vector<std::string>& banIps) {
    Message message("listban");
    for (const std::string& ip : banIps) message.add(ip);
    return message.take();
}

std::string pushSystem(std::string_view notice) { return Message("system").add(notice).take(); }

std::string OnePieceNotice::operator()(std::string_view piece) const {
    std::string text = m_head.str();
    text += piece;
    text += m_tail.str();
    return text;
}

std::string TwoPieceNotice::operator()(std::string_view first, std::string_view second) const {
    std::string text = m_head.str();
    text += first;
    text += m_middle.str();
    text += second;
    text += m_tail.str();
    return text;
}

}  // namespace commands
