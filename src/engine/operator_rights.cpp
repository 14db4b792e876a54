// ChatState's questions of standing operator rights, and /unop, which decides by them.
#include "engine/chat_state.h"

namespace engine {

bool ChatState::standsIn(const Channel& room, const UserInfo& chatter) const {
    if (!chatter.Verified) return false;
    for (const OpStruct& op : room.Ops)
        if (op.IsSysOp && op.NickName == chatter.NickName) return true;
    return false;
}

bool ChatState::isStandingOperator(const std::string& channelName, const std::string& tag) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return false;
    const Channel& room = Channels[static_cast<std::size_t>(index)];
    for (const UserInfo& user : room.Users)
        if (user.UserTag == tag) return standsIn(room, user);
    return false;
}

UnopOutcome ChatState::unop(const std::string& channelName, const std::string& senderTag,
                            const std::string& targetTag) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* target = findEntry(channelName, targetTag);
    if (!target) return UnopOutcome::TargetGone;
    Channel* room = findRoom(channelName);
    if (!room) return UnopOutcome::SenderNotStanding;
    const UserInfo* sender = findEntry(channelName, senderTag);
    if (standsIn(*room, *target)) return UnopOutcome::TargetStanding;
    if (!sender || !standsIn(*room, *sender)) return UnopOutcome::SenderNotStanding;
    for (std::size_t i = 0; i < room->Ops.size(); ++i) {
        const OpStruct& op = room->Ops[i];
        if (op.NickName != target->NickName) continue;
        // A standing entry of a guest's name is not the guest's: it protects nothing, and
        // it is what /op leaned on only when the guest was made an operator.
        if (op.IsSysOp && !target->IsOp) continue;
        removeAt(room->Ops, i);
        target->IsOp = false;
        return UnopOutcome::Withdrawn;
    }
    return UnopOutcome::TargetNotOp;
}

}  // namespace engine
