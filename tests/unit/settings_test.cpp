#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "engine/engine_view.h"
#include "store/link_string_cipher.h"
#include "store/settings.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using base::MessageKind;

struct Shown {
    MessageKind kind;
    std::string text;
};

class RecordingView : public engine::NullView {
public:
    void messageBox(MessageKind kind, const std::string& text) override { shown.push_back({kind, text}); }
    std::vector<Shown> shown;
};

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_programDir);
        base::setProgramDir(m_programDir);
    }
    void TearDown() override { base::setProgramDir({}); }

    fs::path cfgFile() const { return m_store.valuePath("ChatServerCfg"); }

    testing_support::TempDir m_temp;
    fs::path m_programDir = m_temp.path() / "prog";
    store::SettingsStore m_store{m_temp.path() / "config" / "velorin"};
    RecordingView m_view;
};

TEST_F(SettingsTest, FirstReadRunsFirstRunOnceAndStoresTheDefaults) {
    const store::ChatServerCfg cfg = store::ReadConfig(m_store, engine::noticesOn(m_view));

    EXPECT_TRUE(fs::is_directory(m_programDir / "html"));
    EXPECT_EQ(modeOf(m_store.dir()), 0700u);

    const std::string stored = readFile(cfgFile());
    ASSERT_EQ(stored.size(), 1328u);
    EXPECT_EQ(stored.substr(255, 5), "\x04\xB9\xFD\xBF\xCD");  // "过客"
    EXPECT_EQ(stored.substr(260, 250), std::string(250, '\0'));

    EXPECT_EQ(cfg.GuestName, base::utf8ToGbk("过客"));
    EXPECT_EQ(cfg.Version, "1.0 Release");
    EXPECT_EQ(cfg.HtmlPath, (m_programDir / "html").string());
    EXPECT_EQ(cfg.LsnPort, 8080);
    EXPECT_EQ(cfg.SndPort, 8010);
    EXPECT_EQ(cfg.MaxChannels, 100);
    EXPECT_EQ(cfg.MaxOnline, 4000);
    EXPECT_EQ(cfg.MaxRoomUsers, 1000);
    EXPECT_TRUE(cfg.AutoStart && cfg.MinimizeToTray && cfg.LogLogon && cfg.LogSysRun && cfg.LogOp);
    EXPECT_TRUE(cfg.AllowCreateChannel && cfg.AllowCreateSysOp && cfg.UseAccess);
    EXPECT_FALSE(cfg.LogChat);
    EXPECT_EQ(cfg.Reserved1282, 0);
    EXPECT_LT(std::abs(cfg.FirstRunTime - base::now()), 1.0 / 24);

    // The local address depends on the machine; when it does not resolve, the
    // error box comes before the information box and first run still completes.
    std::vector<Shown> expected;
    const std::string localIp = store::GetLocalIp();
    EXPECT_EQ(cfg.LocalIp, localIp);
    if (localIp.empty()) expected.push_back({MessageKind::Error, base::utf8ToGbk("错误！不能获得本地IP地址！")});
    expected.push_back({MessageKind::Information, base::utf8ToGbk("成功保存系统初始化信息！")});
    ASSERT_EQ(m_view.shown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m_view.shown[i].kind, expected[i].kind);
        EXPECT_EQ(m_view.shown[i].text, expected[i].text);
    }

    m_view.shown.clear();
    const store::ChatServerCfg again = store::ReadConfig(m_store, engine::noticesOn(m_view));
    EXPECT_TRUE(m_view.shown.empty());
    EXPECT_EQ(again.raw, cfg.raw);
    EXPECT_EQ(readFile(cfgFile()), stored);
}

TEST_F(SettingsTest, FirstRunGoesOnWhenTheTemplateFolderCannotBeMade) {
    // Only one level is created; a missing program folder stays missing.
    const fs::path missing = m_temp.path() / "gone" / "prog";
    base::setProgramDir(missing);
    const store::ChatServerCfg cfg = store::ReadConfig(m_store, engine::noticesOn(m_view));

    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(cfg.LsnPort, 8080);
    ASSERT_FALSE(m_view.shown.empty());
    EXPECT_EQ(m_view.shown.front().text, base::utf8ToGbk("不能创建模板文件夹HTML"));
    EXPECT_EQ(m_view.shown.back().text, base::utf8ToGbk("成功保存系统初始化信息！"));
}

TEST_F(SettingsTest, StoredValueOfAnySizeReadsWithoutFirstRun) {
    struct SizeCase {
        const char* name;
        std::size_t size;
        bool readsBack;
    };
    const SizeCase cases[] = {
        {"empty", 0, true},
        {"shorter fills the start", 10, true},
        {"exact", 1328, true},
        {"one byte too long", 1329, false},
        {"2000 bytes", 2000, false},
    };
    ASSERT_TRUE(m_store.openKey(true));
    for (const auto& c : cases) {
        std::vector<std::uint8_t> value(c.size);
        for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ASSERT_TRUE(m_store.writeBinary("ChatServerCfg", value)) << c.name;

        store::ChatServerCfgBytes expected{};
        if (c.readsBack) std::copy(value.begin(), value.end(), expected.begin());
        const store::ChatServerCfg cfg = store::ReadConfig(m_store, engine::noticesOn(m_view));
        EXPECT_EQ(cfg.raw, expected) << c.name;
        EXPECT_TRUE(m_view.shown.empty()) << c.name;
    }
    // A key without the value is no first run either.
    fs::remove(cfgFile());
    EXPECT_EQ(store::ReadConfig(m_store, engine::noticesOn(m_view)).raw, store::ChatServerCfgBytes{});
    EXPECT_TRUE(m_view.shown.empty());
    EXPECT_FALSE(fs::exists(m_programDir / "html"));
}

TEST_F(SettingsTest, KeyThatCannotBeOpened) {
    writeFile(m_temp.path() / "plain-file", "x");
    const store::SettingsStore blocked(m_temp.path() / "plain-file" / "velorin");

    const store::ChatServerCfg cfg = store::ReadConfig(blocked, engine::noticesOn(m_view));
    EXPECT_EQ(cfg.raw, store::ChatServerCfgBytes{});
    EXPECT_EQ(cfg.LsnPort, 0);
    for (const auto& shown : m_view.shown) EXPECT_NE(shown.kind, MessageKind::Information);

    store::ChatServerCfg defaults;
    defaults.LsnPort = 8080;
    EXPECT_FALSE(store::WriteConfig(blocked, defaults));
    EXPECT_FALSE(store::WriteRegString(blocked, "linkString", "secret"));
    EXPECT_FALSE(store::WriteRegString(blocked, "other", "x"));
    EXPECT_EQ(store::ReadRegString(blocked, "other"), "");
}

TEST_F(SettingsTest, ValueNamesIgnoreCaseAndStayInsideTheFolder) {
    ASSERT_TRUE(store::WriteRegString(m_store, "GuestNote", "a"));
    EXPECT_EQ(store::ReadRegString(m_store, "GUESTNOTE"), "a");
    ASSERT_TRUE(store::WriteRegString(m_store, "guestnote", "b"));
    EXPECT_EQ(store::ReadRegString(m_store, "GuestNote"), "b");
    EXPECT_EQ(store::ReadRegString(m_store, "NeverWritten"), "");

    store::ChatServerCfg cfg;
    cfg.LsnPort = 9000;
    ASSERT_TRUE(store::WriteConfig(m_store, cfg));
    const store::ChatServerCfgBytes bytes = store::encodeChatServerCfg(cfg);
    EXPECT_EQ(m_store.readBinary("CHATSERVERCFG"),
              std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));

    // Names that look like paths, and the key file's own name, map to files of their own.
    for (const std::string name : {"../escape", "a/b", ".", "..", "link.key", ""}) {
        ASSERT_TRUE(store::WriteRegString(m_store, name, "v:" + name)) << name;
        EXPECT_EQ(store::ReadRegString(m_store, name), "v:" + name) << name;
    }
    EXPECT_FALSE(fs::exists(m_temp.path() / "config" / "escape"));

    // Every write went through a temporary that was renamed; none is left over.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(m_store.dir())) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"guestnote", "chatservercfg", "%2E%2E%2Fescape", "a%2Fb", "%2E",
                                            "%2E%2E", "link%2Ekey", "%"}));
}

TEST_F(SettingsTest, LinkStringIsStoredSealed) {
    const std::string secret = "Provider=SQLOLEDB;User ID=sa;Password=hunter2;Data Source=db";
    ASSERT_TRUE(store::WriteRegString(m_store, "linkstring", secret));

    const std::string stored = readFile(m_store.valuePath("linkString"));
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);
    EXPECT_TRUE(stored.starts_with(store::kSealedMarker));
    EXPECT_EQ(store::ReadRegString(m_store, "linkString"), secret);
    EXPECT_EQ(store::ReadRegString(m_store, "LINKSTRING"), secret);

    const fs::path keyFile = m_store.dir() / store::kLinkKeyFile;
    EXPECT_EQ(modeOf(keyFile), 0600u);
    EXPECT_EQ(fs::file_size(keyFile), 32u);

    // A second seal reuses the key and draws a new nonce.
    const std::string keyBefore = readFile(keyFile);
    ASSERT_TRUE(store::WriteRegString(m_store, "linkString", secret));
    EXPECT_EQ(readFile(keyFile), keyBefore);
    EXPECT_NE(readFile(m_store.valuePath("linkString")), stored);
    EXPECT_EQ(store::ReadRegString(m_store, "linkString"), secret);

    // Other values are not sealed.
    ASSERT_TRUE(store::WriteRegString(m_store, "other", secret));
    EXPECT_EQ(readFile(m_store.valuePath("other")), secret);
}

TEST_F(SettingsTest, LinkStringThatCannotBeOpenedReadsEmpty) {
    ASSERT_TRUE(store::WriteRegString(m_store, "linkString", "Password=hunter2"));
    std::string stored = readFile(m_store.valuePath("linkString"));
    std::string tampered = stored;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    writeFile(m_store.valuePath("linkString"), tampered);
    EXPECT_EQ(store::ReadRegString(m_store, "linkString"), "");

    writeFile(m_store.valuePath("linkString"), stored);
    fs::remove(m_store.dir() / store::kLinkKeyFile);
    EXPECT_EQ(store::ReadRegString(m_store, "linkString"), "");
}

TEST_F(SettingsTest, PlainLinkStringStoredEarlierReadsUnchanged) {
    const std::string plain = "Provider=SQLOLEDB;Password=old";
    ASSERT_TRUE(m_store.writeString("LinkString", plain));
    EXPECT_EQ(store::ReadRegString(m_store, "linkString"), plain);
    EXPECT_FALSE(fs::exists(m_store.dir() / store::kLinkKeyFile));
}

TEST(GetLocalIp, IsEmptyOrADottedQuad) {
    const std::string ip = store::GetLocalIp();
    if (!ip.empty()) {
        EXPECT_TRUE(std::regex_match(ip, std::regex(R"(\d{1,3}(\.\d{1,3}){3})"))) << ip;
    }
}

}  // namespace
