/*
 * Pins the byte layout shared by encodeChatServerCfg and decodeChatServerCfg. Five text fields of
 * 255 bytes each come first, then one-byte fields from 1275, little-endian 32-bit integers from
 * 1288 and a double at 1320. The expected bytes are laid out by hand and mostly compared as whole
 * buffers, so a shifted field or a stray byte shows even when encoder and decoder agree with each
 * other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/chat_server_cfg.h"

namespace {

using store::ChatServerCfg;
using store::ChatServerCfgBytes;

// Builds a text as it is stored: a length byte, then the characters, so "d" becomes 1, 'd'. The
// length has to fit in one byte.
std::vector<std::uint8_t> shortString(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() + 1);
    bytes[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

// One field set on a default configuration, with the offset and the exact bytes it must produce.
struct FieldCase {
    const char* name;
    std::function<void(ChatServerCfg&)> set;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

TEST(ChatServerCfgLayout, EveryFieldLandsAtItsOffset) {
    // Integers are stored low byte first: 8080 is 0x1F90, hence 0x90, 0x1F, 0, 0. The value -2 is
    // 0xFFFFFFFE in two's complement and checks that the sign survives.
    const FieldCase cases[] = {
        {"LocalIp", [](ChatServerCfg& c) { c.LocalIp = "10.0.0.5"; }, 0, shortString("10.0.0.5")},
        {"GuestName", [](ChatServerCfg& c) { c.GuestName = "\xB9\xFD\xBF\xCD"; }, 255, shortString("\xB9\xFD\xBF\xCD")},
        {"HtmlPath", [](ChatServerCfg& c) { c.HtmlPath = "/opt/v/html"; }, 510, shortString("/opt/v/html")},
        {"Version", [](ChatServerCfg& c) { c.Version = "1.0 Release"; }, 765, shortString("1.0 Release")},
        {"Description", [](ChatServerCfg& c) { c.Description = "d"; }, 1020, shortString("d")},
        {"AutoStart", [](ChatServerCfg& c) { c.AutoStart = true; }, 1275, {1}},
        {"MinimizeToTray", [](ChatServerCfg& c) { c.MinimizeToTray = true; }, 1276, {1}},
        {"LogLogon", [](ChatServerCfg& c) { c.LogLogon = true; }, 1277, {1}},
        {"LogSysRun", [](ChatServerCfg& c) { c.LogSysRun = true; }, 1278, {1}},
        {"LogOp", [](ChatServerCfg& c) { c.LogOp = true; }, 1279, {1}},
        {"LogChat", [](ChatServerCfg& c) { c.LogChat = true; }, 1280, {1}},
        {"UseAccess", [](ChatServerCfg& c) { c.UseAccess = true; }, 1281, {1}},
        {"Reserved1282", [](ChatServerCfg& c) { c.Reserved1282 = 0x5A; }, 1282, {0x5A}},
        {"AllowCreateSysOp", [](ChatServerCfg& c) { c.AllowCreateSysOp = true; }, 1283, {1}},
        {"AllowCreateChannel", [](ChatServerCfg& c) { c.AllowCreateChannel = true; }, 1284, {1}},
        {"LsnPort", [](ChatServerCfg& c) { c.LsnPort = 8080; }, 1288, {0x90, 0x1F, 0, 0}},
        {"SndPort negative", [](ChatServerCfg& c) { c.SndPort = -2; }, 1292, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"MaxChannels", [](ChatServerCfg& c) { c.MaxChannels = 0x01020304; }, 1296, {4, 3, 2, 1}},
        {"MaxOnline", [](ChatServerCfg& c) { c.MaxOnline = 4000; }, 1300, {0xA0, 0x0F, 0, 0}},
        {"MaxRoomUsers", [](ChatServerCfg& c) { c.MaxRoomUsers = 1000; }, 1304, {0xE8, 0x03, 0, 0}},
        // 1.5 is 0x3FF8000000000000.
        {"FirstRunTime", [](ChatServerCfg& c) { c.FirstRunTime = 1.5; }, 1320, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
    };
    for (const auto& c : cases) {
        ChatServerCfg cfg;
        c.set(cfg);
        const ChatServerCfgBytes bytes = store::encodeChatServerCfg(cfg);
        // Zero everywhere but in the one field, so a default configuration must itself encode to
        // zeros only.
        ChatServerCfgBytes expected{};
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(bytes, expected) << c.name;
        // Going back through the decoder catches a field that is written in the right place but
        // read from another.
        EXPECT_EQ(store::encodeChatServerCfg(store::decodeChatServerCfg(bytes)), bytes) << c.name;
    }
}

TEST(ChatServerCfgLayout, ReadChangeWriteKeepsPaddingAndReservedBytes) {
    ChatServerCfgBytes stored{};
    // Gives 0xA2 at 1282 and 0xA5 to 0xA7 at 1285 to 1287, all different, so that swapped bytes
    // would show as well as lost ones.
    for (std::size_t i : {1282u, 1285u, 1286u, 1287u}) stored[i] = static_cast<std::uint8_t>(0xA0 + i % 16);
    for (std::size_t i = 1308; i < 1320; ++i) stored[i] = static_cast<std::uint8_t>(i);
    stored[1288] = 0x50;  // LsnPort 80

    ChatServerCfg cfg = store::decodeChatServerCfg(stored);
    EXPECT_EQ(cfg.LsnPort, 80);
    cfg.LogOp = true;
    // Only the byte of the changed flag may differ; bytes that belong to no named setting must
    // come back as they were read.
    ChatServerCfgBytes expected = stored;
    expected[1279] = 1;
    EXPECT_EQ(store::encodeChatServerCfg(cfg), expected);
}

// The one case here where decoding and encoding is not byte for byte the same: 0x02 and 0xFF both
// come back as 1.
TEST(ChatServerCfgLayout, AnyNonZeroBooleanReadsTrueAndWritesOne) {
    ChatServerCfgBytes stored{};
    stored[1277] = 0x02;
    stored[1284] = 0xFF;
    const ChatServerCfg cfg = store::decodeChatServerCfg(stored);
    EXPECT_TRUE(cfg.LogLogon);
    EXPECT_TRUE(cfg.AllowCreateChannel);
    EXPECT_FALSE(cfg.LogOp);
    const ChatServerCfgBytes written = store::encodeChatServerCfg(cfg);
    EXPECT_EQ(written[1277], 1);
    EXPECT_EQ(written[1284], 1);
}

TEST(ChatServerCfgLayout, ShortStringLimits) {
    // Too long: cut to 254 bytes, nothing spills into the next field.
    ChatServerCfg cfg;
    // The field covers bytes 0 to 254: the length, then 254 characters. Byte 255 is already the
    // length byte of GuestName and must stay 0.
    cfg.LocalIp = std::string(300, 'x');
    ChatServerCfgBytes bytes = store::encodeChatServerCfg(cfg);
    EXPECT_EQ(bytes[0], 254);
    EXPECT_EQ(bytes[254], 'x');
    EXPECT_EQ(bytes[255], 0);
    EXPECT_EQ(store::decodeChatServerCfg(bytes).LocalIp, std::string(254, 'x'));

    // A length byte of 255 reads no further than the field.
    bytes[255] = 255;
    // GuestName's text fills 256 to 509, so a 255th character would be taken from byte 510, the
    // length byte of HtmlPath.
    bytes[510] = 3;
    EXPECT_EQ(store::decodeChatServerCfg(bytes).GuestName.size(), 254u);

    // A shorter text written over a longer one leaves zeros behind it.
    ChatServerCfgBytes longName{};
    longName[255] = 10;
    std::fill(longName.begin() + 256, longName.begin() + 266, 'n');
    ChatServerCfg renamed = store::decodeChatServerCfg(longName);
    renamed.GuestName = "ab";
    const ChatServerCfgBytes shorter = store::encodeChatServerCfg(renamed);
    EXPECT_EQ(shorter[255], 2);
    EXPECT_EQ(shorter[256], 'a');
    // The old name reached byte 265; without clearing, eight of its characters would remain behind
    // "ab" from byte 258 on.
    for (std::size_t i = 258; i < 510; ++i) ASSERT_EQ(shorter[i], 0) << "byte " << i;
}

}  // namespace
