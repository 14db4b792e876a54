#include "commands/room_commands.h"

#include "base/chat_text.h"
#include "base/gbk.h"
#include "base/js_string.h"
#include "base/name_limit.h"
#include "commands/page_texts.h"
#include "commands/push_texts.h"
#include "engine/push_line.h"
#include "http/responses.h"

namespace commands {
namespace {

void senderGone(CommandContext& c) { http::SendErrorPage(c.connection, page::kSenderGoneLogInAgain); }

bool hasWord(const CommandContext& c, std::size_t index) { return c.words.size() > index && !c.words[index].empty(); }

void notify(const CommandContext& c, std::string_view notice) { c.pushTo(c.sender, pushSystem(notice)); }

void joinNoName(CommandContext& c) { notify(c, notice::kJoinNoName); }
void inviteNoName(CommandContext& c) { notify(c, notice::kInviteNoName); }

// /nick tests its room's permission first and /whois answers without a sender, so both
// ask for their word in their own turn.
constexpr CommandRow kRoom[] = {
    {"/nick", &nickCommand, true, Need::LiveSender, &senderGone},
    {"/join", &joinCommand, true, Need::LiveSender, &senderGone, Argument::Text, &joinNoName},
    {"/list", &listCommand, true, Need::LiveSender, &senderGone},
    {"/channellist", &channelListCommand, false},
    {"/whois", &whoisCommand, true},
    {"/invite", &inviteCommand, true, Need::LiveSender, &senderGone, Argument::Text, &inviteNoName},
    {"/filter", &filterCommand, true, Need::LiveSender, &senderGone},
    {"/unfilter", &unfilterCommand, true, Need::LiveSender, &senderGone},
    {"/filterlist", &filterListCommand, true, Need::LiveSender, &senderGone},
};

// An address goes whole only to an operator of the room the chatter is in, and to
// verified system operators: a guest who opens a room of his own is an operator there,
// and nowhere else.
bool seesAddressOf(const CommandContext& c, const engine::UserInfo& found) {
    const engine::UserInfo& sender = c.sender;
    if (sender.UserTag.empty()) return false;
    if (sender.IsOp && sender.ChannelName == found.ChannelName) return true;
    return sender.Verified && c.server.database.IsSystemOp(sender.NickName);
}

}  // namespace

CommandFamily roomCommands() { return kRoom; }

std::string maskedIp(std::string_view ip) {
    const std::size_t last = ip.find_last_of(".:");
    if (last == std::string_view::npos) return "*";
    return std::string(ip.substr(0, last + 1)) + "*";
}

void nickCommand(CommandContext& c) {
    engine::RoomStore& state = c.server.state;
    store::ChatDatabase& db = c.server.database;
    if (!state.roomFlags(c.channel).PmtChgName) {
        notify(c, notice::kRenameOff);
        return;
    }
    // An empty name is no name: it could never be told apart in a list.
    if (!hasWord(c, 1)) {
        notify(c, notice::kRenameNoName);
        return;
    }
    const std::string& name = c.words[1];
    if (!base::isAcceptableName(name)) {
        notify(c, notice::kNameSpecialCharacters);
        return;
    }
    if (base::isNickNameTooLong(name)) {
        notify(c, notice::kRenameTooLong);
        return;
    }
    // Asked before the database so that a name in use costs no password check; the
    // rename asks again under the lock.
    if (state.isNameInUse(name)) {
        notify(c, notice::nameInUse(name));
        return;
    }
    // The database half runs with no lock held: a password check is slow on purpose.
    const bool registered = db.UserExists(name);
    bool verified = false;
    if (registered && hasWord(c, 2)) {
        // A password check costs a full hash: within the address's budget, as at log-in.
        engine::PasswordBudget::Permit permit;
        if (c.server.passwordBudget && !(permit = c.server.passwordBudget->tryAcquire(c.connection.remoteIp()))) {
            notify(c, notice::kTooManyAttempts);
            return;
        }
        if (!db.CheckPassword(name, c.words[2])) {
            notify(c, notice::kWrongPassword);
            return;
        }
        verified = true;
    }
    // A look-alike of a registered name is that name to the eye, and no password proves it.
    if ((registered && !verified) || (!registered && db.RegisteredNameFolding(name))) {
        notify(c, notice::nameRegistered(name));
        return;
    }
    const bool systemOp = verified && db.IsSystemOp(name);
    const engine::RenameOutcome outcome = state.rename({c.channel, c.sender.UserTag, name, verified, systemOp});
    if (outcome.nameInUse) {
        notify(c, notice::nameInUse(name));
        return;
    }
    const engine::UserInfo& renamed = outcome.renamed;
    if (renamed.UserTag.empty()) return;  // left while the database was asked
    c.broadcast(c.channel, pushChangeName(renamed.PublicId, renamed.NickName, renamed.IsOp, renamed.Verified));
}

void joinCommand(CommandContext& c) {
    const std::string room = base::cutShort(c.words[1]);
    if (!base::isAcceptableName(room)) {
        notify(c, notice::kNameSpecialCharacters);
        return;
    }
    engine::MoveOutcome outcome = c.server.state.move(c.channel, c.sender.UserTag, room, c.connection.remoteIp());
    if (outcome.refusal) {
        switch (*outcome.refusal) {
            case engine::MoveRefusal::Absent: return;  // left meanwhile
            case engine::MoveRefusal::SameRoom: notify(c, notice::kJoinSameRoom); return;
            case engine::MoveRefusal::CreateOff: notify(c, notice::kJoinCreateOff); return;
            case engine::MoveRefusal::TooManyRooms: notify(c, notice::kJoinTooManyRooms); return;
            case engine::MoveRefusal::RoomFull: notify(c, notice::kJoinRoomFull); return;
            case engine::MoveRefusal::RoomLocked: notify(c, notice::kJoinLocked); return;
            case engine::MoveRefusal::AddressBanned: notify(c, notice::kJoinBanned); return;
        }
        return;
    }
    c.server.membership.flush(std::move(outcome.toFlush));
    // A room the move opened holds the mover alone, who has its user list already.
    if (!outcome.roomCreated) c.broadcast(room, pushAddChannel(outcome.moved));
    c.broadcast(outcome.oldRoom, pushLeftChannel(outcome.moved.PublicId, room));
}

void listCommand(CommandContext& c) { c.pushTo(c.sender, pushChannelList(c.server.state.roomList())); }

void channelListCommand(CommandContext& c) {
    std::string list;
    for (const engine::RoomSummary& room : c.server.state.roomList()) {
        list += room.ChannelName;
        list += '|';
        list += std::to_string(room.memberCount);
        list += '|';
        list += room.Topic;
        list += '|';
    }
    // A topic from the database may hold a quote or "</script>".
    http::SendErrorPage(c.connection, page::kListChannelHead + base::escapeJsString(list, '\'') + page::kListChannelTail);
}

void whoisCommand(CommandContext& c) {
    std::string message;
    if (!hasWord(c, 1)) {
        message = pushSystem(notice::kWhoisNoName);
    } else {
        engine::UserInfo found = c.server.state.FindUserByName("", c.words[1]);
        if (found.UserTag.empty()) {
            message = pushWhoisUnknown(base::escapeChatText(c.words[1]));
        } else {
            if (!seesAddressOf(c, found)) found.Ip = maskedIp(found.Ip);
            message = pushWhoisFound(found);
        }
    }
    if (!c.sender.UserTag.empty()) {
        c.pushTo(c.sender, message);
        return;
    }
    c.connection.write(engine::MakePushLine(message));
    c.connection.close();
}

void inviteCommand(CommandContext& c) {
    const std::string& name = c.words[1];
    const engine::UserInfo invited = c.server.state.FindUserByName("", name);
    if (invited.UserTag.empty()) {
        notify(c, notice::inviteNotFound(base::escapeChatText(name)));
        return;
    }
    const std::string note = c.words.size() > 2 ? base::escapeChatText(c.words[2]) : std::string();
    c.pushTo(invited, pushInvite(c.sender.NickName, c.sender.ChannelName, note));
    notify(c, notice::inviteSent(base::escapeChatText(name)));
}

void filterCommand(CommandContext& c) {
    const engine::UserInfo& target = c.target;
    if (target.UserTag.empty()) {
        notify(c, notice::kFilterTargetOffline);
        return;
    }
    if (target.UserTag == c.sender.UserTag) {
        notify(c, notice::kFilterSelf);
        return;
    }
    switch (c.server.state.addFilter(c.channel, c.sender.UserTag, target.PublicId)) {
        case engine::FilterChange::Absent: return;
        case engine::FilterChange::Unchanged: notify(c, notice::alreadyFiltered(target.NickName)); return;
        case engine::FilterChange::Changed: notify(c, notice::filtered(target.NickName)); return;
    }
}

void unfilterCommand(CommandContext& c) {
    const engine::UserInfo& target = c.target;
    if (target.UserTag.empty()) {
        notify(c, notice::kUnfilterTargetOffline);
        return;
    }
    switch (c.server.state.removeFilter(c.channel, c.sender.UserTag, target.PublicId)) {
        case engine::FilterChange::Absent: return;
        case engine::FilterChange::Unchanged: notify(c, notice::notFiltered(target.NickName)); return;
        case engine::FilterChange::Changed: notify(c, notice::unfiltered(target.NickName)); return;
    }
}

void filterListCommand(CommandContext& c) { c.pushTo(c.sender, pushFilterList(c.sender.FilterList)); }

}  // namespace commands
