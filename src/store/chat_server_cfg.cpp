/*
 * Turns the settings record into ChatServerCfg and back, with one table of byte offsets serving
 * both directions. Decoding keeps a whole copy of the bytes in raw; encoding starts from that copy
 * and writes the known fields over it. Small put and get helpers move texts, integers and doubles
 * one byte at a time, so the layout does not depend on the machine's byte order. Both main
 * functions must name the same fields at the same offsets, or a read followed by a write would
 * change settings.
 */
#include "store/chat_server_cfg.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/gbk.h"

namespace store {
namespace {

// One length byte plus 254 text bytes; the five text offsets below are this far apart.
constexpr std::size_t kShortStringField = 255;

enum Offset : std::size_t {
    kLocalIp = 0,
    kGuestName = 255,
    kHtmlPath = 510,
    kVersion = 765,
    kDescription = 1020,
    kAutoStart = 1275,
    kMinimizeToTray = 1276,
    kLogLogon = 1277,
    kLogSysRun = 1278,
    kLogOp = 1279,
    kLogChat = 1280,
    kUseAccess = 1281,
    kReserved1282 = 1282,
    kAllowCreateSysOp = 1283,
    kAllowCreateChannel = 1284,
    // Bytes 1285 to 1287 are a gap that puts the integers on a multiple of four. Like 1308 to 1319
    // further down, they have no field and survive only through raw.
    kLsnPort = 1288,
    kSndPort = 1292,
    kMaxChannels = 1296,
    kMaxOnline = 1300,
    kMaxRoomUsers = 1304,
    kFirstRunTime = 1320,
};
static_assert(kFirstRunTime + sizeof(double) == kChatServerCfgSize);

// The text abc at offset 255 gives 3 at byte 255, the letters at 256 to 258 and zeros from 259 to
// 509. The fill wipes what a longer earlier text left in raw. After the cut the text must be at
// most 254 bytes, or the fill size would wrap around.
void putShortString(ChatServerCfgBytes& out, std::size_t at, std::string_view text) {
    const std::string cut = base::cutShort(text);
    out[at] = static_cast<std::uint8_t>(cut.size());
    std::memcpy(out.data() + at + 1, cut.data(), cut.size());
    std::memset(out.data() + at + 1 + cut.size(), 0, kShortStringField - 1 - cut.size());
}

std::string getShortString(const ChatServerCfgBytes& in, std::size_t at) {
    // A length byte of 255 would run into the next field; such a record was not
    // written by this system, so read what fits.
    const std::size_t length = std::min<std::size_t>(in[at], base::kShortStringMax);
    return std::string(reinterpret_cast<const char*>(in.data() + at + 1), length);
}

// Low byte first: 6000 is stored as 112, 23, 0, 0.
void putUint32(ChatServerCfgBytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t getUint32(const ChatServerCfgBytes& in, std::size_t at) {
    std::uint32_t value = 0;
    // Widened to unsigned before the shift, since a byte of 128 or more moved up by 24 bits does
    // not fit a signed int.
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    return value;
}

void putInt32(ChatServerCfgBytes& out, std::size_t at, std::int32_t value) {
    putUint32(out, at, static_cast<std::uint32_t>(value));
}

std::int32_t getInt32(const ChatServerCfgBytes& in, std::size_t at) {
    return static_cast<std::int32_t>(getUint32(in, at));
}

void putDouble(ChatServerCfgBytes& out, std::size_t at, double value) {
    // The bit pattern is stored, not a rounded text, so the same double comes back.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double getDouble(const ChatServerCfgBytes& in, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

}  // namespace

ChatServerCfgBytes encodeChatServerCfg(const ChatServerCfg& cfg) {
    // Padding and reserved bytes come through from the record that was read.
    ChatServerCfgBytes out = cfg.raw;
    putShortString(out, kLocalIp, cfg.LocalIp);
    putShortString(out, kGuestName, cfg.GuestName);
    putShortString(out, kHtmlPath, cfg.HtmlPath);
    putShortString(out, kVersion, cfg.Version);
    putShortString(out, kDescription, cfg.Description);
    out[kAutoStart] = cfg.AutoStart ? 1 : 0;
    out[kMinimizeToTray] = cfg.MinimizeToTray ? 1 : 0;
    out[kLogLogon] = cfg.LogLogon ? 1 : 0;
    out[kLogSysRun] = cfg.LogSysRun ? 1 : 0;
    out[kLogOp] = cfg.LogOp ? 1 : 0;
    out[kLogChat] = cfg.LogChat ? 1 : 0;
    out[kUseAccess] = cfg.UseAccess ? 1 : 0;
    // Comes from the field, so a change made only to raw[1282] is overwritten here.
    out[kReserved1282] = cfg.Reserved1282;
    out[kAllowCreateSysOp] = cfg.AllowCreateSysOp ? 1 : 0;
    out[kAllowCreateChannel] = cfg.AllowCreateChannel ? 1 : 0;
    putInt32(out, kLsnPort, cfg.LsnPort);
    putInt32(out, kSndPort, cfg.SndPort);
    putInt32(out, kMaxChannels, cfg.MaxChannels);
    putInt32(out, kMaxOnline, cfg.MaxOnline);
    putInt32(out, kMaxRoomUsers, cfg.MaxRoomUsers);
    putDouble(out, kFirstRunTime, cfg.FirstRunTime);
    return out;
}

ChatServerCfg decodeChatServerCfg(const ChatServerCfgBytes& bytes) {
    ChatServerCfg cfg;
    cfg.raw = bytes;
    cfg.LocalIp = getShortString(bytes, kLocalIp);
    cfg.GuestName = getShortString(bytes, kGuestName);
    cfg.HtmlPath = getShortString(bytes, kHtmlPath);
    cfg.Version = getShortString(bytes, kVersion);
    cfg.Description = getShortString(bytes, kDescription);
    // Any non-zero byte counts as true; encoding writes true as 1.
    cfg.AutoStart = bytes[kAutoStart] != 0;
    cfg.MinimizeToTray = bytes[kMinimizeToTray] != 0;
    cfg.LogLogon = bytes[kLogLogon] != 0;
    cfg.LogSysRun = bytes[kLogSysRun] != 0;
    cfg.LogOp = bytes[kLogOp] != 0;
    cfg.LogChat = bytes[kLogChat] != 0;
    cfg.UseAccess = bytes[kUseAccess] != 0;
    cfg.Reserved1282 = bytes[kReserved1282];
    cfg.AllowCreateSysOp = bytes[kAllowCreateSysOp] != 0;
    cfg.AllowCreateChannel = bytes[kAllowCreateChannel] != 0;
    cfg.LsnPort = getInt32(bytes, kLsnPort);
    cfg.SndPort = getInt32(bytes, kSndPort);
    cfg.MaxChannels = getInt32(bytes, kMaxChannels);
    cfg.MaxOnline = getInt32(bytes, kMaxOnline);
    cfg.MaxRoomUsers = getInt32(bytes, kMaxRoomUsers);
    cfg.FirstRunTime = getDouble(bytes, kFirstRunTime);
    return cfg;
}

}  // namespace store
