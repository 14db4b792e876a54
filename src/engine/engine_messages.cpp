#include "engine/engine_messages.h"

#include "base/gbk.h"
#include "engine/room_store.h"
#include "engine/push_message.h"

namespace engine {
namespace {

const base::GbkText kCreatedBy{"　　由"};
const base::GbkText kCreatedOn{"创建于"};
const base::GbkText kDayEnd{"日."};
// Five separators and the two flags ("yes" at most) of one member in a list.
constexpr std::size_t kMostUserFieldExtra = 5 + 2 * 3;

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
    // A room of thousands makes a list of tens of kilobytes for every entrant. Grown by
    // doubling, each entrant would leave a dozen freed blocks between the long-lived
    // small ones of the streams; sized first, it leaves one.
    std::size_t size = 0;
    for (const UserInfo& user : members)
        size += user.NickName.size() + user.PublicId.size() + user.Sex.size() + kMostUserFieldExtra;
    PushMessage message("showuserlist", size);
    for (const UserInfo& user : members) message.addUser(user);
    return message.take();
}

std::string pushAddUser(const UserInfo& user) { return PushMessage("adduser").addUser(user).take(); }

std::string pushUserLeft(std::string_view publicId) { return PushMessage("userleft").add(publicId).take(); }

}  // namespace engine
