/*
 * Sets up the pieces a command needs and runs commands on them directly, with no network in
 * between. A test adds rooms with addRoom, seats chatters with join, then passes form parameters
 * to run, which hands the shared state, membership, database and view to PraseAction. The effects
 * are then read from the returned connection, the chatters' streams and the log files. A room must
 * exist before anyone joins it.
 */
#include "support/command_world.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "commands/prase_action.h"
#include "store/log.h"

namespace testing_support {

std::string formParams(const std::vector<std::pair<std::string, std::string>>& values) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            // The unsigned cast keeps bytes above 0x7F from becoming negative indexes into kHex.
            // Byte 0xC4 gives 12 and 4, so it is written as %C4.
            const auto byte = static_cast<unsigned char>(c);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                out += c;
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
        return out;
    };
    std::string params;
    for (const auto& [name, value] : values) {
        // Each pair adds at least its "=", so params is empty only before the first pair. Names go
        // in unencoded; only values pass through encode.
        if (!params.empty()) params += '&';
        params += name + "=" + encode(value);
    }
    return params;
}

CommandWorld::CommandWorld() {
    store::setLogDirectory(logs.path());
    store::ChatServerCfg cfg;
    cfg.HtmlPath = html.path().string();
    cfg.SndPort = 8010;
    state.setConfig(cfg);
    state.markStarted(base::now());
}

// The body runs before the members are destroyed, so logging has already left the logs folder when
// that member goes.
CommandWorld::~CommandWorld() { store::setLogDirectory("."); }

void CommandWorld::addRoom(const std::string& name, bool guestSay, bool pubSay, std::int32_t maxUsers) {
    engine::Channel room;
    room.ChannelName = name;
    room.IsSystem = true;
    room.Flags = base::RoomFlags::allOn();
    // Must follow allOn(), which would otherwise overwrite these two permissions.
    room.Flags.PmtGuestSay = guestSay;
    room.Flags.PmtPubSay = pubSay;
    room.MaxUserCount = maxUsers;
    state.addRoom(room);
}

std::shared_ptr<FakeStream> CommandWorld::join(const std::string& room, const std::string& nick,
                                               const std::string& tag, bool verified) {
    auto stream = std::make_shared<FakeStream>();
    engine::UserInfo user;
    user.ChannelName = room;
    user.NickName = nick;
    user.UserTag = tag;
    user.PublicId = "id-" + nick;
    user.Sex = "male";
    user.Ip = stream->remoteIp();
    user.Verified = verified;
    user.JoinTime = base::now();
    user.Socket = stream;
    // A refused chatter throws here, so a caller never gets a stream that belongs to nobody.
    if (!state.addChatter(user)) throw std::logic_error("no room " + room + " or tag in use: " + tag);
    state.streamOpened(stream);
    return stream;
}

void CommandWorld::writeTemplate(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the template is on disk when
    // the method returns.
    std::ofstream(html.path() / name, std::ios::binary) << bytes;
}

std::unique_ptr<RecordingConnection> CommandWorld::run(const std::string& params, const std::string& ip) {
    auto connection = std::make_unique<RecordingConnection>(ip);
    commands::PraseAction(parts(), *connection, params);
    return connection;
}

std::string CommandWorld::logText(const std::string& file) const {
    std::ifstream in(logs.path() / file, std::ios::binary);
    std::stringstream s;
    // A log file that does not exist gives an empty string, not an error.
    s << in.rdbuf();
    return s.str();
}

}  // namespace testing_support
