#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "store/log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Ideographic space, 时间, ASCII colon, in GBK.
const std::string kMarker = "\xA1\xA1\xCA\xB1\xBC\xE4:";
const std::regex kDateTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lines without their CR LF; fails the test on a line end that is not CR LF.
std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << content.substr(start);
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The text of a well-formed line; nothing (and a failure) otherwise.
std::optional<std::string> textOf(const std::string& line) {
    const std::size_t at = line.rfind(kMarker);
    if (at == std::string::npos || !std::regex_match(line.substr(at + kMarker.size()), kDateTime)) {
        ADD_FAILURE() << "malformed line: " << line;
        return std::nullopt;
    }
    if (line.find_first_of("\r\n") != std::string::npos) ADD_FAILURE() << "stray line end in: " << line;
    return line.substr(0, at);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { store::setLogDirectory(m_temp.path()); }
    void TearDown() override { store::setLogDirectory({}); }
    fs::path file(const char* name) const { return m_temp.path() / name; }

    testing_support::TempDir m_temp;
};

TEST_F(LogTest, KindWordSelectsTheFile) {
    struct KindCase {
        const char* kind;
        const char* file;
    };
    const KindCase cases[] = {
        {"error", "Error.log"},          {"Error", "Error.log"},         {"logon", "userlogon.log"},
        {"sysRun", "sysRun.log"},        {"SYSRUN", "sysRun.log"},       {"op", "op.log"},
        {"chat", "op.log"},              {"", "op.log"},
        // The first rule that matches wins.
        {"logonError", "Error.log"},     {"sysrunlogon", "userlogon.log"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store::logFileFor(c.kind), c.file) << c.kind;
        const std::string before = readFile(file(c.file));
        store::WriteLog(c.kind, c.kind);
        const std::string added = readFile(file(c.file)).substr(before.size());
        const auto lines = linesOf(added);
        ASSERT_EQ(lines.size(), 1u) << c.kind;
        EXPECT_EQ(textOf(lines[0]), c.kind);
    }
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(m_temp.path())) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"Error.log", "userlogon.log", "sysRun.log", "op.log"}));
}

TEST_F(LogTest, LineIsTextMarkerDateTimeAndCrLf) {
    const std::string text = base::utf8ToGbk("alice[10.0.0.5]将bob踢出房间lobby");
    store::WriteLog(text, "op");
    store::WriteLog("", "op");

    const std::string content = readFile(file("op.log"));
    const std::size_t lineLength = kMarker.size() + 19 + 2;
    ASSERT_EQ(content.size(), text.size() + 2 * lineLength);
    const std::string first = content.substr(0, text.size() + lineLength);
    EXPECT_EQ(first.substr(0, text.size()), text);
    EXPECT_EQ(first.substr(text.size(), kMarker.size()), kMarker);
    EXPECT_TRUE(std::regex_match(first.substr(text.size() + kMarker.size(), 19), kDateTime));
    EXPECT_EQ(first.substr(first.size() - 2), "\r\n");

    // An empty text still makes a line of its own.
    const std::string second = content.substr(first.size());
    EXPECT_EQ(second.substr(0, kMarker.size()), kMarker);
    EXPECT_EQ(second.substr(second.size() - 2), "\r\n");
}

TEST_F(LogTest, ClearLogEmptiesOnlyItsOwnFile) {
    store::WriteLog("start", "sysRun");
    store::WriteLog("kick", "op");
    const std::string op = readFile(file("op.log"));

    store::ClearLog("sysRun");
    EXPECT_TRUE(fs::exists(file("sysRun.log")));
    EXPECT_EQ(fs::file_size(file("sysRun.log")), 0u);
    EXPECT_EQ(readFile(file("op.log")), op);

    // A log that was never written is left behind empty.
    store::ClearLog("logon");
    EXPECT_EQ(fs::file_size(file("userlogon.log")), 0u);

    store::WriteLog("again", "sysRun");
    EXPECT_EQ(linesOf(readFile(file("sysRun.log"))).size(), 1u);
}

// Logs hold names and addresses: a new one is for its owner and group, whatever the
// umask lets through; a file that is there keeps the mode its site gave it.
TEST_F(LogTest, ANewLogIsNotForEveryUserAnExistingOneKeepsItsMode) {
    auto modeOf = [](const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) ADD_FAILURE() << "no file " << path;
        return st.st_mode & 07777;
    };
    const mode_t old = ::umask(0);
    store::WriteLog("first", "op");
    store::ClearLog("logon");
    std::ofstream(file("sysRun.log")).put('\n');
    fs::permissions(file("sysRun.log"), fs::perms(0604));
    store::WriteLog("start", "sysRun");
    store::ClearLog("sysRun");
    ::umask(077);
    store::WriteLog("e", "error");
    ::umask(old);
    EXPECT_EQ(modeOf(file("op.log")), 0640u);
    EXPECT_EQ(modeOf(file("userlogon.log")), 0640u);
    EXPECT_EQ(modeOf(file("sysRun.log")), 0604u);
    EXPECT_EQ(modeOf(file("Error.log")), 0600u) << "a stricter umask stays stricter";
}

TEST_F(LogTest, FailureNamesTheFileAndTheReason) {
    store::setLogDirectory(m_temp.path() / "missing");
    try {
        store::WriteLog("x", "error");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // In the program's language, the system's reason after it.
        EXPECT_EQ(what.find(base::utf8ToGbk("日志文件 ")), 0u) << what;
        EXPECT_NE(what.find("Error.log" + base::utf8ToGbk(" 打开失败：") + "No such file or directory"),
                  std::string::npos)
            << what;
    }
    EXPECT_THROW(store::ClearLog("op"), std::runtime_error);
}

// A database's message of several lines is still one event, through either door (the
// database's error reporter writes plain lines).
TEST_F(LogTest, AFailureOfSeveralLinesIsOneLine) {
    store::logFailure("OpenQuery: ", "ERROR:  relation \"x\" does not exist\nLINE 1: SELECT\r\n  ^");
    store::logLine("ExecSql: ERROR: x\nLINE 1: y", store::LogKind::Error);
    const std::vector<std::string> lines = linesOf(readFile(file("Error.log")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(textOf(lines[0]), "OpenQuery: ERROR:  relation \"x\" does not exist LINE 1: SELECT    ^");
    EXPECT_EQ(textOf(lines[1]), "ExecSql: ERROR: x LINE 1: y");
}

TEST_F(LogTest, LinesFromManyThreadsArriveWhole) {
    constexpr int kThreads = 16;
    constexpr int kLines = 500;
    // Long enough that a torn write would show.
    const std::string padding(200, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                store::WriteLog(std::to_string(t) + "-" + std::to_string(i) + padding, "logon");
        });
    for (auto& thread : threads) thread.join();

    const auto lines = linesOf(readFile(file("userlogon.log")));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> seen;
    for (const auto& line : lines)
        if (auto text = textOf(line)) seen.insert(*text);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            ASSERT_TRUE(seen.count(std::to_string(t) + "-" + std::to_string(i) + padding)) << t << "-" << i;
}

}  // namespace
