// ChatServerCfg: the 1328-byte settings record, decoded into fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.h"

namespace store {

constexpr std::size_t kChatServerCfgSize = 1328;
using ChatServerCfgBytes = std::array<std::uint8_t, kChatServerCfgSize>;

// Texts are GBK, at most 254 bytes each (longer ones are cut when encoded).
// Padding and reserved bytes are kept so that a read-change-write keeps every byte.
struct ChatServerCfg {
    std::string LocalIp;
    std::string GuestName;
    std::string HtmlPath;
    std::string Version;
    std::string Description;
    bool AutoStart = false;
    bool MinimizeToTray = false;
    bool LogLogon = false;
    bool LogSysRun = false;
    bool LogOp = false;
    bool LogChat = false;
    bool UseAccess = false;
    std::uint8_t Reserved1282 = 0;
    bool AllowCreateSysOp = false;
    bool AllowCreateChannel = false;
    std::int32_t LsnPort = 0;
    std::int32_t SndPort = 0;
    std::int32_t MaxChannels = 0;
    std::int32_t MaxOnline = 0;
    std::int32_t MaxRoomUsers = 0;
    base::DateTime FirstRunTime = 0;
    // Bytes this system never interprets (padding, reserved), carried through unchanged.
    ChatServerCfgBytes raw{};
};

// Byte layout, little-endian; short strings are a length byte then the text, zero fill.
ChatServerCfgBytes encodeChatServerCfg(const ChatServerCfg& cfg);
ChatServerCfg decodeChatServerCfg(const ChatServerCfgBytes& bytes);

}  // namespace store
