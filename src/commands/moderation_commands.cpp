#include "commands/moderation_commands.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/chat_text.h"
#include "commands/operator_log_texts.h"
#include "commands/page_texts.h"
#include "commands/push_texts.h"
#include "http/responses.h"
#include "store/log.h"

// Each command tests in a fixed order and the first failing test answers; a refused
// command changes nothing. Every change of the state is one operation of the room store.
// The sender's room is the one the sender is in; the request room is the one the
// request names, which is no room when the request names none.
namespace commands {
namespace {

void senderGone(CommandContext& c) { http::SendErrorPage(c.connection, page::kSenderGoneLogInAgain); }

// A chatter whose stream has closed, and who is not removed yet, is gone already.
engine::UserInfo live(engine::UserInfo user) {
    if (!user.Socket || !user.Socket->isConnected()) return {};
    return user;
}

// The chatter the second word names, in the sender's room.
engine::UserInfo findTarget(const CommandContext& c) {
    return live(c.server.state.FindUserByName(c.sender.ChannelName, c.words[1]));
}

// Names and free text (a topic, an announcement, an address): a trailing blank gives an
// empty word, which names nobody, and is no text.
bool lacksArgument(const CommandContext& c) { return !hasArgument(c, Argument::Word); }
bool lacksText(const CommandContext& c) { return !hasArgument(c, Argument::Text); }

// Every chatter-supplied piece of a notice is escaped, names included: the notices
// keep their own markup, and a page shows them as HTML.
std::string safe(std::string_view text) { return base::escapeChatText(text); }

std::string addressOf(const engine::UserInfo& user) { return user.Socket ? user.Socket->remoteIp() : user.Ip; }

void notify(const CommandContext& c, std::string_view notice) { c.pushTo(c.sender, pushSystem(notice)); }

void broadcastNotice(const CommandContext& c, const std::string& room, std::string_view notice) {
    c.broadcast(room, pushSystem(notice));
}

// The last step of a command that logs; a log that cannot be written is reported once
// and changes nothing the command did.
void logOperator(const CommandContext& c, std::string_view text) {
    if (c.server.state.config().LogOp) store::logLine(text, store::LogKind::Op);
}

std::string senderAt(const CommandContext& c) { return c.sender.NickName + "[" + addressOf(c.sender); }

// Authority from the database counts only for a chatter who entered verified.
bool isVerifiedSystemOp(const CommandContext& c) {
    return c.sender.Verified && c.server.database.IsSystemOp(c.sender.NickName);
}

// The target hears why, then its departure runs here, before its stream closes: a
// stream's own close would run a second departure on its own thread (on a site, on the
// target's node), whose "userleft" could reach the room after the warning that follows.
void removeFromRoom(const CommandContext& c, const engine::UserInfo& target, std::string_view message) {
    c.pushTo(target, message);
    c.server.membership.ForceQuit(target.ChannelName, target.UserTag);
    target.Socket->close();
}

// What /kick and /ban say; they differ in nothing else.
struct EjectWords {
    engine::Ejection how;
    const OnePieceNotice& notOp;       // sender
    const OnePieceNotice& targetIsOp;  // target
    const OnePieceNotice& forbidden;   // sender
    std::string (*push)(std::string_view operatorNick);
    const TwoPieceNotice& done;  // target, sender
};

const EjectWords kKickWords{engine::Ejection::Kick, notice::kickNotOp, notice::kickTargetIsOp,
                            notice::kickForbidden, &pushKick, notice::kicked};
const EjectWords kBanWords{engine::Ejection::Ban, notice::banNotOp, notice::banTargetIsOp,
                           notice::banForbidden, &pushBan, notice::banned};

// The store decides in one step; a refusal changed nothing.
std::optional<engine::EjectOutcome> ejectOrSay(CommandContext& c, const EjectWords& words) {
    engine::EjectOutcome out = c.server.state.eject(c.sender.ChannelName, c.sender.UserTag, c.words[1], words.how);
    if (!out.refusal) {
        removeFromRoom(c, out.target, words.push(safe(c.sender.NickName)));
        broadcastNotice(c, c.channel, words.done(safe(out.target.NickName), safe(c.sender.NickName)));
        return out;
    }
    switch (*out.refusal) {
        case engine::EjectRefusal::TargetGone: notify(c, notice::kTargetOffline); break;
        case engine::EjectRefusal::SenderNotOp: notify(c, words.notOp(safe(c.sender.NickName))); break;
        case engine::EjectRefusal::TargetIsOp: notify(c, words.targetIsOp(safe(out.target.NickName))); break;
        case engine::EjectRefusal::Forbidden: notify(c, words.forbidden(safe(c.sender.NickName))); break;
    }
    return std::nullopt;
}

void kick(CommandContext& c) {
    if (const auto out = ejectOrSay(c, kKickWords))
        logOperator(c, senderAt(c) + oplog::kKicked + out->target.NickName + oplog::kKickedFrom + c.sender.ChannelName);
}

void ban(CommandContext& c) {
    if (const auto out = ejectOrSay(c, kBanWords))
        logOperator(c, senderAt(c) + oplog::kBanned + out->target.NickName + oplog::kBannedAddress + out->address);
}

void unban(CommandContext& c) {
    if (!c.sender.IsOp) return notify(c, notice::kUnbanNotOp);
    // An empty text is part of every address: it would lift the first ban.
    if (lacksText(c)) return notify(c, notice::kUnbanNoAddress);
    const std::string& text = c.words[1];
    if (text == "all") {
        c.server.state.clearBans(c.sender.ChannelName);
        return notify(c, notice::kUnbanAll);
    }
    const std::optional<std::string> removed = c.server.state.removeBanContaining(c.sender.ChannelName, text);
    if (!removed) return notify(c, notice::unbanFailed(safe(text)));
    notify(c, notice::unbanned(safe(*removed)));
    logOperator(c, senderAt(c) + oplog::kUnbanned + text);
}

void listBan(CommandContext& c) {
    if (!c.sender.IsOp) return notify(c, notice::kListBanNotOp);
    c.pushTo(c.sender, pushListBan(c.server.state.banList(c.channel)));
}

void topic(CommandContext& c) {
    if (!c.sender.IsOp) return notify(c, notice::topicNotOp(safe(c.sender.NickName)));
    const std::string newTopic = safe(c.words[1]);
    if (c.server.state.changeTopic(c.sender.ChannelName, newTopic) == engine::RightOutcome::Forbidden)
        return notify(c, notice::topicForbidden(safe(c.sender.NickName)));
    broadcastNotice(c, c.channel, notice::topicChanged(safe(c.sender.NickName), newTopic));
}

void lock(CommandContext& c) {
    const std::string name = safe(c.sender.NickName);
    switch (c.server.state.lockRoom(c.channel, c.sender.IsOp)) {
        case engine::LockOutcome::AlreadyLocked: return notify(c, notice::alreadyLocked(name));
        case engine::LockOutcome::NotOp: return notify(c, notice::lockNotOp(name));
        case engine::LockOutcome::Forbidden: return notify(c, notice::lockForbidden(name));
        case engine::LockOutcome::Locked: break;
    }
    broadcastNotice(c, c.channel, notice::locked(name));
}

void unlock(CommandContext& c) {
    const std::string name = safe(c.sender.NickName);
    if (!c.sender.IsOp) return notify(c, notice::unlockNotOp(name));
    // False for a room that is not locked, and for no room at all.
    if (!c.server.state.unlockRoom(c.channel)) return notify(c, notice::notLocked(name));
    broadcastNotice(c, c.channel, notice::unlocked(name));
}

void op(CommandContext& c) {
    const engine::UserInfo target = findTarget(c);
    if (target.UserTag.empty()) return notify(c, notice::kTargetOffline);
    if (target.IsOp) return notify(c, notice::alreadyOp(safe(target.NickName)));
    switch (c.server.state.op(c.channel, c.sender.UserTag, target.UserTag)) {
        case engine::OpOutcome::SenderNotStanding: return notify(c, notice::opNotStanding(safe(c.sender.NickName)));
        case engine::OpOutcome::Forbidden: return notify(c, notice::opForbidden(safe(c.sender.NickName)));
        case engine::OpOutcome::TargetGone: return notify(c, notice::kTargetOffline);
        case engine::OpOutcome::Granted: break;
    }
    c.broadcast(c.channel, pushOp(target.PublicId));
    logOperator(c, senderAt(c) + oplog::kOpGranted + target.NickName + "[" + addressOf(target) + "]");
}

void unop(CommandContext& c) {
    const engine::UserInfo target = findTarget(c);
    if (target.UserTag.empty()) return notify(c, notice::kTargetOffline);
    switch (c.server.state.unop(c.channel, c.sender.UserTag, target.UserTag)) {
        case engine::UnopOutcome::Withdrawn: break;
        case engine::UnopOutcome::TargetGone: return notify(c, notice::kTargetOffline);
        case engine::UnopOutcome::TargetStanding: return notify(c, notice::unopStanding(safe(c.sender.NickName)));
        case engine::UnopOutcome::SenderNotStanding:
            return notify(c, notice::unopNotStanding(safe(c.sender.NickName)));
        case engine::UnopOutcome::TargetNotOp: return notify(c, notice::notOp(safe(target.NickName)));
    }
    c.broadcast(c.channel, pushUnop(target.PublicId));
    logOperator(c, senderAt(c) + oplog::kOpWithdrawn + target.NickName + "[" + addressOf(target) + "]");
}

void broadcastCommand(CommandContext& c) {
    if (!c.sender.IsOp) return notify(c, notice::broadcastNotOp(safe(c.sender.NickName)));
    if (lacksText(c)) return notify(c, notice::kBroadcastEmpty);
    // The request room only: with no room named, nobody hears it.
    c.broadcast(c.channel, pushBroadcast(safe(c.words[1]), safe(c.sender.NickName)));
}

void setSysOp(CommandContext& c) {
    if (!c.server.state.config().AllowCreateSysOp) return notify(c, notice::kSetSysOpOff);
    if (lacksArgument(c)) return notify(c, notice::kSetSysOpNoName);
    const engine::UserInfo target = findTarget(c);
    if (target.UserTag.empty()) return notify(c, notice::kSetSysOpTargetOffline);
    if (!isVerifiedSystemOp(c)) return notify(c, notice::kNotSystemOp);
    const std::string name = safe(target.NickName);
    if (c.server.database.IsSystemOp(target.NickName)) return notify(c, notice::alreadySysOp(name));

    // The new right counts from the target's next entry into a room.
    const bool set = c.server.database.SetSysOp(target.NickName, true);
    broadcastNotice(c, c.sender.ChannelName, set ? notice::sysOpSet(name) : notice::sysOpNotRegistered(name));
}

void setOp(CommandContext& c) {
    if (c.server.state.standingOpsOf(c.sender.ChannelName) == engine::StandingOps::Refused)
        return notify(c, notice::kSetOpForbidden);
    if (lacksArgument(c)) return notify(c, notice::kSetOpNoName);
    const engine::UserInfo target = findTarget(c);
    if (target.UserTag.empty()) return notify(c, notice::kSetOpTargetOffline);
    if (!isVerifiedSystemOp(c)) return notify(c, notice::kNotSystemOp);
    const std::string name = safe(target.NickName);
    if (target.IsOp || c.server.database.IsSystemOp(target.NickName)) return notify(c, notice::alreadyRoomOp(name));

    // The room's operators in memory stay as they are: the right counts from the next entry.
    const bool added = c.server.database.AddRoomOp(target.NickName, target.ChannelName);
    broadcastNotice(c, c.sender.ChannelName, added ? notice::roomOpSet(name) : notice::roomOpNotRegistered(name));
}

// Typing one's own name confirms. Only a verified system operator may: a guest who
// opened a room of his own is an operator there, and must not throw everybody out.
void restart(CommandContext& c) {
    if (c.words[1] != c.sender.NickName || !isVerifiedSystemOp(c)) {
        notify(c, notice::kRestartDenied);
        c.connection.close();
        return;
    }
    c.broadcast(c.sender.ChannelName, kRestartNotice);
    c.connection.close();
    // The stop closes the listen port and waits for its requests, this one included:
    // it runs on the control thread.
    if (c.server.requestRestart) c.server.requestRestart();
}

void kickNoName(CommandContext& c) { notify(c, notice::kKickNoName); }
void banNoName(CommandContext& c) { notify(c, notice::kBanNoName); }
void topicEmpty(CommandContext& c) { notify(c, notice::kTopicEmpty); }
void opNoName(CommandContext& c) { notify(c, notice::kOpNoName); }  // also /unop
void restartWrong(CommandContext& c) {
    notify(c, notice::kRestartWrong);
    c.connection.close();
}

// Where the argument is tested later than first (after a right or a setting), the
// handler asks itself, in its order.
constexpr CommandRow kModeration[] = {
    {"/kick", &kick, true, Need::LiveSender, &senderGone, Argument::Word, &kickNoName},
    {"/ban", &ban, true, Need::LiveSender, &senderGone, Argument::Word, &banNoName},
    {"/unban", &unban, true, Need::LiveSender, &senderGone},
    {"/listban", &listBan, true, Need::LiveSender, &senderGone},
    {"/topic", &topic, true, Need::LiveSender, &senderGone, Argument::Text, &topicEmpty},
    {"/lock", &lock, true, Need::LiveSender, &senderGone},
    {"/unlock", &unlock, true, Need::LiveSender, &senderGone},
    {"/op", &op, true, Need::LiveSender, &senderGone, Argument::Word, &opNoName},
    {"/unop", &unop, true, Need::LiveSender, &senderGone, Argument::Word, &opNoName},
    {"/broadcast", &broadcastCommand, true, Need::LiveSender, &senderGone},
    {"/setsysop", &setSysOp, true, Need::LiveSender, &senderGone},
    {"/setop", &setOp, true, Need::LiveSender, &senderGone},
    {"/restart", &restart, true, Need::LiveSender, &senderGone, Argument::Word, &restartWrong},
};

}  // namespace

CommandFamily moderationCommands() { return kModeration; }

}  // namespace commands
