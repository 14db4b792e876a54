#include "commands/talk_commands.h"

#include "base/chat_text.h"
#include "commands/page_texts.h"
#include "commands/push_texts.h"
#include "http/responses.h"

namespace commands {
namespace {

void senderGone(CommandContext& c) { http::SendErrorPage(c.connection, page::kSenderGone); }

constexpr CommandRow kTalk[] = {
    {"/msg", &msgCommand, true, Need::LiveSender, &senderGone},
};

}  // namespace

CommandFamily talkCommands() { return kTalk; }

void msgCommand(CommandContext& c) {
    // Everything the sender's page supplies is escaped once, here, before it enters
    // a message that other chatters' pages will show.
    const std::string face = base::escapeChatText(c.param("face"));
    const std::string act = base::escapeChatText(c.param("act"));
    const std::string color = base::escapeChatText(c.param("color"));
    const std::string whisperValue = c.param("whisper");
    const std::string whisper = base::escapeChatText(whisperValue);
    const ChatLook look{color, act, face};
    // Only the two permissions are read: a copy of the member list would cost every line.
    const base::RoomFlags room = c.server.state.roomFlags(c.channel);
    const engine::UserInfo& sender = c.sender;
    const engine::UserInfo& target = c.target;

    if (!sender.Verified && !room.PmtGuestSay) {
        c.pushTo(sender, pushSystem(notice::kGuestMayNotSpeak));
        return;
    }
    // An empty word (the action ended in a blank) is no text either.
    if (c.words.size() < 2 || c.words[1].empty()) {
        c.pushTo(sender, pushSystem(notice::kEmptyLine));
        return;
    }
    const std::string text = base::escapeChatText(c.words[1]);

    if (c.toUserTag.empty()) {
        if (room.PmtPubSay)
            c.broadcast(c.channel, pushPublicToAll(sender.NickName, sender.PublicId, look, text));
        else
            c.pushTo(sender, pushSystem(notice::kPublicTalkTidying));
        return;
    }
    if (target.UserTag.empty()) {
        c.pushTo(sender, pushSystem(notice::kAddresseeGone));
        http::SendErrorPage(c.connection, page::kAddresseeGone);
        return;
    }
    if (target.FilterList.find(sender.PublicId) != std::string::npos) {
        c.pushTo(sender, pushSystem(notice::filteredBy(target.NickName)));
        return;
    }
    if (whisperValue != "no") {
        c.pushTo(sender, pushSelfBack(target.PublicId, target.NickName, text, look, whisper));
        c.pushTo(target, pushToYou(sender.PublicId, sender.NickName, text, look, whisper));
        return;
    }
    if (room.PmtPubSay)
        c.broadcast(c.channel, pushPublic(sender.NickName, sender.PublicId, target.NickName, target.PublicId, look, text));
    else
        c.pushTo(sender, pushSystem(notice::kPublicTalkOff));
}

}  // namespace commands
