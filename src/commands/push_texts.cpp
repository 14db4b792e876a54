/*
 * Turns events into the lines of the push stream. Each builder starts a message with its kind
 * word, adds the fields in the order the receiver reads them, and takes the finished string;
 * nothing is kept between calls. Position is all that identifies a field, so an absent value
 * usually still takes up its place. The notice classes at the end only compose text, which
 * pushSystem then wraps.
 */
#include "commands/push_texts.h"

#include "engine/push_message.h"

namespace commands {
namespace {

// Plain ASCII, so these need no conversion to GBK and are ready before any start-up initialiser
// runs.
constexpr std::string_view kTimeStart = "<font class=\"time\">(";
constexpr std::string_view kTimeEnd = ")</font>";
constexpr std::string_view kBroadcastFrom = "<font size=2 color=#FF80FF>(";
constexpr std::string_view kBroadcastEnd = ")</font>";

// The stamp becomes the tail of the text field, not a field of its own.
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

std::string pushAddChannel(const engine::UserInfo& user) { return engine::PushMessage("addchannel").addUser(user).take(); }

std::string pushLeftChannel(std::string_view publicId, std::string_view newRoom) {
    return engine::PushMessage("leftchannel").add(publicId).add(newRoom).take();
}

// Nickname goes before id here, and the text comes last; pushSelfBack and pushToYou put the id
// first and the text third. The parameters are nearly all string views, so a swapped pair still
// compiles.
std::string pushPublic(std::string_view senderNick, std::string_view senderId,
                       std::string_view toNick, std::string_view toId, const ChatLook& look,
                       std::string_view text, base::DateTime at) {
    return engine::PushMessage("public")
        .add(senderNick).add(senderId).add(toNick).add(toId)
        .add(look.color).add(look.act).add(look.face)
        .add(stamped(text, at))
        .take();
}

std::string pushPublicToAll(std::string_view senderNick, std::string_view senderId,
                            const ChatLook& look, std::string_view text, base::DateTime at) {
    // The empty id is still added as a field, so the look and the text keep their places.
    return pushPublic(senderNick, senderId, kEveryone, {}, look, text, at);
}

std::string pushSelfBack(std::string_view toId, std::string_view toNick, std::string_view text,
                         const ChatLook& look, std::string_view whisper, base::DateTime at) {
    return engine::PushMessage("selfback")
        .add(toId).add(toNick).add(stamped(text, at))
        .add(look.color).add(look.act).add(look.face).add(whisper)
        .take();
}

std::string pushToYou(std::string_view senderId, std::string_view senderNick,
                      std::string_view text, const ChatLook& look, std::string_view whisper,
                      base::DateTime at) {
    return engine::PushMessage("toyou")
        .add(senderId).add(senderNick).add(stamped(text, at))
        .add(look.color).add(look.act).add(look.face).add(whisper)
        .take();
}

std::string pushChangeName(std::string_view publicId, std::string_view newNick, bool isOp, bool verified) {
    return engine::PushMessage("changename").add(publicId).add(newNick).addFlag(isOp).addFlag(verified).take();
}

std::string pushKick(std::string_view operatorNick) { return engine::PushMessage("kick").add(operatorNick).take(); }

std::string pushBan(std::string_view operatorNick) { return engine::PushMessage("ban").add(operatorNick).take(); }

// Carries the target's id because the whole room receives it; a kick or ban goes to the target
// alone and names the operator instead.
std::string pushOp(std::string_view publicId) { return engine::PushMessage("op").add(publicId).take(); }

std::string pushUnop(std::string_view publicId) { return engine::PushMessage("unop").add(publicId).take(); }

std::string pushBroadcast(std::string_view text, std::string_view senderNick) {
    std::string field(text);
    field += kBroadcastFrom;
    field += senderNick;
    field += kBroadcastEnd;
    return engine::PushMessage("broadcast").add(field).take();
}

std::string pushWhoisFound(const engine::UserInfo& user) {
    return engine::PushMessage("whois")
        .add(user.NickName).addFlag(true).add(user.ChannelName).add(user.Sex).add(user.Ip)
        .addFlag(user.IsOp).addFlag(user.Verified).add(base::formatDateTime(user.JoinTime))
        .take();
}

std::string pushWhoisUnknown(std::string_view name) {
    engine::PushMessage message("whois");
    message.add(name).addFlag(false);
    // Name, "no" and six empty fields make eight, as many as pushWhoisFound sends; a field added
    // there needs one more here.
    for (int i = 0; i < 6; ++i) message.add("");
    return message.take();
}

std::string pushInvite(std::string_view inviterNick, std::string_view inviterRoom, std::string_view note) {
    engine::PushMessage message("invite");
    message.add(inviterNick).add(inviterRoom);
    // The note is the last field, so leaving it out shifts nothing: the message has two fields or
    // three.
    if (!note.empty()) message.add(note);
    return message.take();
}

std::string pushChannelList(const std::vector<engine::RoomSummary>& rooms) {
    engine::PushMessage message("channellist");
    // Hall with 3 chatters and Den with 1 give channellist|Hall|3|Den|1| where the closing bar is
    // the empty last field.
    for (const engine::RoomSummary& room : rooms) message.add(room.ChannelName).add(std::to_string(room.memberCount));
    return message.add("").take();
}

std::string pushFilterList(std::string_view filterList) {
    // One add, yet several fields on the wire: a stored a1|b2| goes out as filterlist|a1|b2|
    // because its bars pass through.
    return engine::PushMessage("filterlist").add(filterList).take();
}

std::string pushListBan(const std::vector<std::string>& banIps) {
    engine::PushMessage message("listban");
    // No closing empty field here, unlike the channel list; without bans the message is the kind
    // word alone.
    for (const std::string& ip : banIps) message.add(ip);
    return message.take();
}

std::string pushSystem(std::string_view notice) { return engine::PushMessage("system").add(notice).take(); }

std::string OnePieceNotice::operator()(std::string_view piece) const {
    // The piece is inserted as it stands between texts already in GBK, so it must be GBK too.
    std::string text = m_head.str();
    text += piece;
    text += m_tail.str();
    return text;
}

// The order of the pieces depends on the notice: kicked takes target then operator, topicChanged
// takes sender then topic.
std::string TwoPieceNotice::operator()(std::string_view first, std::string_view second) const {
    std::string text = m_head.str();
    text += first;
    text += m_middle.str();
    text += second;
    text += m_tail.str();
    return text;
}

}  // namespace commands
