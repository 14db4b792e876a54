// /kick and /ban: who may put whom out of a room, decided under one lock.
#include "engine/in_memory_room_store.h"

namespace engine {

EjectOutcome InMemoryRoomStore::eject(const std::string& channelName, const std::string& senderTag,
                                      const std::string& targetName, Ejection how) {
    std::scoped_lock lock(ChannelLock);
    EjectOutcome outcome;
    Channel* room = findRoom(channelName);
    const UserInfo* target = nullptr;
    if (room) {
        for (const UserInfo& user : room->Users) {
            if (user.NickName != targetName) continue;
            // A chatter whose stream has closed, and who is not removed yet, is gone already.
            if (user.Socket && user.Socket->isConnected()) target = &user;
            break;
        }
    }
    if (!target) {
        outcome.refusal = EjectRefusal::TargetGone;
        return outcome;
    }
    outcome.target = *target;
    outcome.address = target->Socket->remoteIp();
    const UserInfo* sender = findEntry(channelName, senderTag);
    if (!sender || !sender->IsOp) {
        outcome.refusal = EjectRefusal::SenderNotOp;
    } else if (target->IsOp) {
        outcome.refusal = EjectRefusal::TargetIsOp;
    } else if (how == Ejection::Kick ? !room->Flags.PmtKick : !room->Flags.PmtBan) {
        outcome.refusal = EjectRefusal::Forbidden;
    } else if (how == Ejection::Ban) {
        room->BanIps.push_back(outcome.address);
    }
    return outcome;
}

}  // namespace engine
