// The installed layout: cmake --install into a temporary prefix, then the installed
// server, started from another folder, finds its pages by itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

#include "base/gbk.h"
#include "support/loopback_client.h"
#include "support/push_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PushClient;
using testing_support::ServerProcess;
using testing_support::ServerProcessOptions;
using testing_support::TempDir;

// Runs a shell command line; its exit code, with stdout and stderr in output.
int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class InstalledServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_prefix = new TempDir;
        std::string output;
        const int code = run(quoted(VELORIN_CMAKE_COMMAND) + " --install " + quoted(VELORIN_BINARY_DIR) +
                                 " --prefix " + quoted(s_prefix->path()),
                             output);
        ASSERT_EQ(code, 0) << output;
    }
    static void TearDownTestSuite() {
        delete s_prefix;
        s_prefix = nullptr;
    }
    static fs::path prefix() { return s_prefix->path(); }

    static TempDir* s_prefix;
};

TempDir* InstalledServer::s_prefix = nullptr;

TEST_F(InstalledServer, PutsEveryPartInItsPlace) {
    const char* const parts[] = {
        "bin/velorin-server",
        "share/velorin/html/login.htm",
        "share/velorin/html/index.htm",
        "share/doc/velorin/README.md",
        "share/doc/velorin/nginx.conf",
        "lib/systemd/system/velorin.service",
        "lib/sysusers.d/velorin.conf",
        "lib/tmpfiles.d/velorin.conf",
    };
    for (const char* part : parts) EXPECT_TRUE(fs::is_regular_file(prefix() / part)) << part;
    std::string unit;
    run("cat " + quoted(prefix() / "lib/systemd/system/velorin.service"), unit);
    EXPECT_NE(unit.find("ExecStart=" + (prefix() / "bin/velorin-server").string() + " "), std::string::npos) << unit;
}

std::string logInPage(ServerProcess& server) {
    return testing_support::httpExchange(server.listenPort(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
}

std::string contentLength(const fs::path& file) {
    return "Content-Length:" + std::to_string(fs::file_size(file)) + "\r\n";
}

TEST_F(InstalledServer, ServesTheInstalledPagesAndOpensAStreamFromAnotherFolder) {
    // A program folder without html/: only orlu.asa, made by the installed initdb.
    ServerProcessOptions options;
    options.binary = (prefix() / "bin/velorin-server").string();
    options.copyTemplates = false;
    ServerProcess server(options);
    EXPECT_FALSE(fs::exists(server.home() / "html" / "login.htm"));
    EXPECT_NE(server.workDir(), server.home());

    const std::string page = logInPage(server);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0u) << page.substr(0, 200);
    EXPECT_NE(page.find(contentLength(prefix() / "share/velorin/html/login.htm")), std::string::npos)
        << page.substr(0, 300);

    const std::string body = "action=/login&user=ann&password=&channel=&sex=";
    const std::string chat = testing_support::httpExchange(
        server.listenPort(), "POST / HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(chat, match, std::regex("var usertag=\"([b-y1-8]{32})\""))) << chat.substr(0, 400);
    PushClient stream(server.sendPort());
    ASSERT_TRUE(stream.open(testing_support::streamQuery(match[1].str(), base::utf8ToGbk("大厅"), "ann")));
    EXPECT_TRUE(stream.waitForMessage("init|"));
    EXPECT_FALSE(stream.closed());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(fs::is_regular_file(server.workDir() / "sysRun.log"));
}

TEST_F(InstalledServer, ProgramFolderPagesWinOnlyWhenTheyHoldTheLogInPage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        bool ownPages;  // else the installed ones
    };
    const Case cases[] = {
        {"own pages",
         [](const fs::path& home) {
             fs::copy(prefix() / "share/velorin/html", home / "html", fs::copy_options::recursive);
             std::ofstream(home / "html" / "login.htm", std::ios::app) << "<!-- this site's own -->";
         },
         true},
        {"empty html/", [](const fs::path& home) { fs::create_directory(home / "html"); }, false},
        {"html/ without the log-in page",
         [](const fs::path& home) {
             fs::create_directory(home / "html");
             std::ofstream(home / "html" / "style.css") << "body{}";
         },
         false},
    };
    for (const Case& c : cases) {
        ServerProcessOptions options;
        options.binary = (prefix() / "bin/velorin-server").string();
        options.copyTemplates = false;
        options.prepareHome = c.prepare;
        ServerProcess server(options);
        const fs::path expected = c.ownPages ? server.home() / "html" / "login.htm"
                                             : prefix() / "share/velorin/html/login.htm";
        EXPECT_NE(logInPage(server).find(contentLength(expected)), std::string::npos) << c.name;
    }
}

TEST_F(InstalledServer, UnitPassesSystemdVerification) {
    std::string output;
    if (run("command -v systemd-analyze", output) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    const int code = run("systemd-analyze verify " + quoted(prefix() / "lib/systemd/system/velorin.service"), output);
    EXPECT_EQ(code, 0) << output;
    // An unknown or misspelt setting is only a warning: any word from it is a failure here.
    EXPECT_EQ(output, "");
}

}  // namespace
