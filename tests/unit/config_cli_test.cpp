/*
 * Calls store::runConfigCommand in process, with string streams in place of the console, and
 * checks the exit code, both outputs and the bytes left on disk. The fixture redirects the
 * settings folder and the program folder to temporary paths before each test and undoes this
 * afterwards. A second SettingsStore on the same folder reads back what the command wrote, so a
 * test can compare the printed answer with the stored one. The environment variable and the
 * program folder are process-wide, so these tests must not share a process with others running at
 * the same time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "engine/engine_view.h"
#include "cli/config_command.h"
#include "store/settings.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// In these tests code is 0 when the command succeeds and 2 when it refuses its arguments.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string, so
// callers check the size or content themselves.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points the current user's settings and the program's folder into a temporary folder.
class ConfigCommandTest : public ::testing::Test {
protected:
    // Only "prog" is created. The config folder stays absent until a command writes to it, which
    // BadInputChangesNothing relies on.
    void SetUp() override {
        // Copied before setenv runs, because the pointer from getenv may not stay valid once the
        // environment changes.
        if (const char* old = std::getenv("VELORIN_CONFIG_DIR")) m_oldConfigDir = old;
        ::setenv("VELORIN_CONFIG_DIR", m_configDir.c_str(), 1);
        fs::create_directory(m_temp.path() / "prog");
        base::setProgramDir(m_temp.path() / "prog");
    }
    void TearDown() override {
        // The optional tells a variable that was unset from one that was set to an empty value,
        // and each is restored as it was.
        if (m_oldConfigDir)
            ::setenv("VELORIN_CONFIG_DIR", m_oldConfigDir->c_str(), 1);
        else
            ::unsetenv("VELORIN_CONFIG_DIR");
        base::setProgramDir({});
    }

    // Each call has its own streams, so out and err hold the text of this one command. The input
    // stands in for what a user would type or pipe in.
    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int code = store::runConfigCommand(args, in, out, err);
        return {code, out.str(), err.str()};
    }
    // The raw bytes of the record, bypassing ReadConfig, so that padding can be compared too.
    std::string storedRecord() const { return readFile(m_settings.valuePath("ChatServerCfg")); }

    // The order of these members matters: m_configDir is built from m_temp, and m_settings from
    // m_configDir.
    testing_support::TempDir m_temp;
    fs::path m_configDir = m_temp.path() / "config";
    store::SettingsStore m_settings{m_configDir};
    std::optional<std::string> m_oldConfigDir;
};

// The first show stores the defaults and reports that on err. The second finds them stored, so its
// err must be empty.
TEST_F(ConfigCommandTest, ShowRunsFirstRunOnceAndPrintsUtf8) {
    const Result first = run({"show"});
    EXPECT_EQ(first.code, 0);
    EXPECT_NE(first.out.find("GuestName = 过客\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("LsnPort = 8080\n"), std::string::npos);
    EXPECT_NE(first.out.find("SndPort = 8010\n"), std::string::npos);
    EXPECT_NE(first.out.find("LogChat = false\n"), std::string::npos);
    EXPECT_NE(first.out.find("linkString = (not set)\n"), std::string::npos);
    EXPECT_NE(first.err.find("information: 成功保存系统初始化信息！\n"), std::string::npos) << first.err;

    const Result second = run({"show"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.err, "");
}

TEST_F(ConfigCommandTest, SetChangesOneFieldAndKeepsEveryOtherByte) {
    ASSERT_EQ(run({"show"}).code, 0);
    // Padding and reserved bytes that this system never writes must survive.
    std::string seeded = storedRecord();
    // The offsets below hold only for a record of exactly this size, so the test stops here if it
    // differs.
    ASSERT_EQ(seeded.size(), 1328u);
    seeded[1282] = '\x33';
    // Recognisable values for the gaps: bytes 1285 to 1287 become 0xC5, 0xC6 and 0xC7, and bytes
    // 1308 to 1319 become 0x1C to 0x27, the low byte of each index.
    for (std::size_t i = 1285; i < 1288; ++i) seeded[i] = static_cast<char>(0xC0 + i % 8);
    for (std::size_t i = 1308; i < 1320; ++i) seeded[i] = static_cast<char>(i);
    ASSERT_TRUE(m_settings.writeBinary("ChatServerCfg", std::vector<std::uint8_t>(seeded.begin(), seeded.end())));

    struct SetCase {
        std::vector<std::string> args;
        // A half-open range: {1288, 1292} allows bytes 1288 to 1291 to change and no others.
        std::size_t from, to;  // the bytes allowed to change
    };
    // Every row must set a value that differs from the stored one, since the loop also demands
    // that the range has changed.
    const SetCase cases[] = {
        {{"set", "LogOp", "off"}, 1279, 1280},
        {{"set", "lsnport", "9000"}, 1288, 1292},
        {{"set", "GuestName", "游客一"}, 255, 510},
        {{"set", "AUTOSTART", "false"}, 1275, 1276},
        {{"set", "MaxRoomUsers", "2147483647"}, 1304, 1308},
        {{"set", "FirstRunTime", "45000.5"}, 1320, 1328},
    };
    for (const auto& c : cases) {
        const std::string name = c.args[1] + "=" + c.args[2];
        // Read anew for each row, because the changes pile up: each set starts from the record
        // that the previous one left.
        const std::string before = storedRecord();
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
        const std::string after = storedRecord();
        ASSERT_EQ(after.size(), 1328u) << name;
        EXPECT_NE(after.substr(c.from, c.to - c.from), before.substr(c.from, c.to - c.from)) << name;
        for (std::size_t i = 0; i < after.size(); ++i) {
            // ASSERT stops at the first stray byte, which keeps one misplaced write from printing
            // hundreds of failures.
            if (i < c.from || i >= c.to) {
                ASSERT_EQ(after[i], before[i]) << name << ": byte " << i;
            }
        }
    }

    // The loop proved where the bytes changed; this proves that they decode to the values given.
    // 45000.5 has an exact binary form, so plain equality works.
    engine::NullView view;
    const store::ChatServerCfg cfg = store::ReadConfig(m_settings, engine::noticesOn(view));
    EXPECT_FALSE(cfg.LogOp);
    EXPECT_EQ(cfg.LsnPort, 9000);
    EXPECT_EQ(cfg.GuestName, base::utf8ToGbk("游客一"));
    EXPECT_EQ(cfg.MaxRoomUsers, 2147483647);
    EXPECT_EQ(cfg.FirstRunTime, 45000.5);
}

TEST_F(ConfigCommandTest, BooleanWords) {
    struct WordCase {
        const char* word;
        bool value;
    };
    // The expected values alternate, starting from the default of false, so each row flips the
    // stored value and a set that did nothing would be noticed.
    const WordCase cases[] = {{"1", true}, {"0", false}, {"true", true}, {"FALSE", false}, {"On", true}, {"off", false}};
    engine::NullView view;
    for (const auto& c : cases) {
        ASSERT_EQ(run({"set", "LogChat", c.word}).code, 0) << c.word;
        EXPECT_EQ(store::ReadConfig(m_settings, engine::noticesOn(view)).LogChat, c.value) << c.word;
    }
}

// Several rows sit just past a limit: 65536 is one above the highest port, 2147483648 is one above
// the largest signed 32-bit number, and 255 letters are refused although GuestName spans 255
// bytes.
TEST_F(ConfigCommandTest, BadInputChangesNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"show", "extra"},
        {"set", "LsnPort"},
        {"set", "NoSuchField", "1"},
        {"set", "raw", "1"},
        {"set", "LsnPort", "65536"},
        {"set", "SndPort", "-1"},
        {"set", "LsnPort", "80a"},
        {"set", "LsnPort", ""},
        {"set", "MaxOnline", "2147483648"},
        {"set", "LogOp", "maybe"},
        {"set", "GuestName", std::string(255, 'g')},
        {"set", "GuestName", "\xF0\x9F\x98\x80"},  // an emoji: GBK has none
        {"set", "GuestName", "\xFF"},              // not UTF-8
        {"set", "FirstRunTime", "nan"},
        {"set", "HomePage", "\xF0\x9F\x98\x80"},
    };
    for (const auto& args : cases) {
        std::string name;
        for (const auto& a : args) name += a + " ";
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << name;
        EXPECT_NE(r.err, "") << name;
        EXPECT_EQ(r.out, "") << name;
        // Refused before anything was read, so not even first run happened.
        EXPECT_FALSE(fs::exists(m_configDir)) << name;
    }
}

// The value is given and printed in UTF-8 but stored in GBK. Setting it to an empty string brings
// back the default "/".
TEST_F(ConfigCommandTest, HomePageIsAStringValueWithADefault) {
    EXPECT_NE(run({"show"}).out.find("HomePage = / (default)\n"), std::string::npos);

    const Result set = run({"set", "homepage", "http://聊天.example/"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "HomePage = http://聊天.example/\n");
    EXPECT_EQ(store::ReadRegString(m_settings, "HomePage"), base::utf8ToGbk("http://聊天.example/"));
    EXPECT_NE(run({"show"}).out.find("HomePage = http://聊天.example/\n"), std::string::npos);

    EXPECT_EQ(run({"set", "HomePage", ""}).out, "HomePage = / (default)\n");
}

TEST_F(ConfigCommandTest, LinkStringIsStoredButNeverShown) {
    const std::string secret = "host=db user=chat password=hunter2";
    // The two ways to pass the string: as an argument, or as "-" with the string read from the
    // input, where the trailing CR LF must not become part of it.
    for (const auto& [args, input] : {std::pair<std::vector<std::string>, std::string>{{"set-link-string", secret}, ""},
                                      {{"set-link-string", "-"}, secret + "\r\n"}}) {
        const Result set = run(args, input);
        EXPECT_EQ(set.code, 0) << set.err;
        EXPECT_EQ(set.out.find("hunter2"), std::string::npos);
        EXPECT_EQ(set.err.find("hunter2"), std::string::npos);
        EXPECT_EQ(store::ReadRegString(m_settings, "linkString"), secret);
        // The stored file must not contain the password in plain text, although ReadRegString
        // gives the whole string back.
        EXPECT_EQ(readFile(m_settings.valuePath("linkString")).find("hunter2"), std::string::npos);
    }

    const Result shown = run({"show"});
    EXPECT_NE(shown.out.find("linkString = (set)\n"), std::string::npos);
    EXPECT_EQ(shown.out.find("hunter2"), std::string::npos);
    // Writing the string first must not have kept first run from storing the defaults.
    EXPECT_NE(shown.out.find("LsnPort = 8080\n"), std::string::npos);
}

}  // namespace
