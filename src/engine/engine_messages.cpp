#include "engine/engine_messages.h"

#include "base/gbk.h"
#include "engine/room_store.h"
#include "engine/push_message.h"

namespace engine {
namespace {

const base::GbkText kCreatedBy{"　　由"};
const base::GbkText kCreatedOn{"创建于"};
const base::GbkText kDayEnd{"日."};

}  // namespace

PushMessage& PushMessage::addUser(const UserInfo& user) {
    return add(user.NickName).add(user.PublicId).add(user.Sex).addFlag(user.IsOp).addFlag(user.Verified);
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
    return PushMessage("init").add(nick).addFlag(verified).addFlag(isOp).add(ip).add(room).add(description).take();
}

std::string pushUserList(const std::vector<UserInfo>& members) {
    PushMessage message("showuserlist");
    for (const UserInfo& user : members) message.addUser(user);
    return message.take();
}

std::string pushAddUser(const UserInfo& user) { return PushMessage("adduser").addUser(user).take(); }

std::string pushUserLeft(std::string_view publicId) { return PushMessage("userleft").add(publicId).take(); }

}  // namespace engine
