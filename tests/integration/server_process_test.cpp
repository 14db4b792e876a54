#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/gbk.h"
#include "support/pg_test_database.h"
#include "support/push_client.h"
#include "support/redis_server.h"
#include "support/server_process.h"

namespace {

using testing_support::ServerProcess;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ServerProcess, StartsServesAndStopsCleanlyOnSigterm) {
    ServerProcess server;
    testing_support::PushClient client(server.listenPort());
    client.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(client.waitForClose());
    EXPECT_EQ(client.bytes().rfind("HTTP/1.1 200 OK", 0), 0u);

    EXPECT_EQ(server.stop(), 0);
    const std::string log = readFile(server.workDir() / "sysRun.log");
    EXPECT_EQ(log.find(base::utf8ToGbk("启动服务器　时间:")), 0u) << log;
    EXPECT_NE(log.find(base::utf8ToGbk("\r\n关闭服务器　时间:")), std::string::npos) << log;
}

std::string exchange(unsigned short port, const std::string& request) {
    testing_support::PushClient client(port);
    client.sendRaw(request);
    client.waitForClose();
    return client.bytes();
}

TEST(ServerProcess, ServesTheTemplateFolderAndRefusesNamesOutsideIt) {
    ServerProcess server;
    const std::string secret = "the-secret-file-of-the-program-folder";
    std::ofstream(server.home() / "secret.txt") << secret;
    const auto loginSize = std::filesystem::file_size(server.home() / "html" / "login.htm");
    struct Case {
        const char* request;
        std::string expected;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "Content-Length:" + std::to_string(loginSize) + "\r\n"},
        {"GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "Content-Type: text/css"},
        {"GET /../secret.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base::utf8ToGbk("沃岑提示：不存在的请求文件:")},
        {"GET /%2e%2e/secret.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base::utf8ToGbk("沃岑提示：不存在的请求文件:")},
        {"GET /README HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base::utf8ToGbk("无文件名称")},
    };
    for (const Case& c : cases) {
        const std::string answer = exchange(server.listenPort(), c.request);
        EXPECT_NE(answer.find(c.expected), std::string::npos) << c.request << "\n" << answer.substr(0, 300);
        EXPECT_EQ(answer.find(secret), std::string::npos) << c.request;
    }
}

TEST(ServerProcess, AServerRunWhereItWasBuiltWithAnotherHomeServesThePagesBesideIt) {
    testing_support::ServerProcessOptions options;
    options.copyTemplates = false;
    ServerProcess server(options);
    const auto beside = std::filesystem::path(VELORIN_SERVER_BIN).parent_path() / "html" / "login.htm";
    const std::string answer = exchange(server.listenPort(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer.substr(0, 300);
    EXPECT_NE(answer.find("Content-Length:" + std::to_string(std::filesystem::file_size(beside)) + "\r\n"),
              std::string::npos)
        << answer.substr(0, 300);
}

TEST(ServerProcess, ConfigCommandsChangeOneFieldAndHideTheLinkString) {
    ServerProcess server;
    server.stop();
    std::string out;
    ASSERT_EQ(server.runTool({"config", "set", "GuestName", "访客"}, &out), 0) << out;
    ASSERT_EQ(server.runTool({"config", "set-link-string", "postgresql://u:secretpw@127.0.0.1/x"}, &out), 0) << out;
    ASSERT_EQ(server.runTool({"config", "show"}, &out), 0);
    EXPECT_NE(out.find("GuestName = 访客"), std::string::npos) << out;
    EXPECT_NE(out.find("LsnPort = " + std::to_string(server.listenPort())), std::string::npos) << out;
    EXPECT_EQ(out.find("secretpw"), std::string::npos) << out;
    EXPECT_NE(server.runTool({"config", "set", "NoSuchField", "1"}, &out), 0);
}

TEST(ServerProcess, InitdbRefusesToOverwriteWithoutForce) {
    ServerProcess server;
    server.stop();
    std::string out;
    EXPECT_NE(server.runTool({"initdb"}, &out), 0);
    EXPECT_TRUE(std::filesystem::exists(server.home() / "orlu.asa"));
    EXPECT_EQ(server.runTool({"initdb", "--force"}, &out), 0) << out;
}

}  // namespace

// A node of a shared site refuses to start, with one line and a failing status, when it
// cannot share: the embedded database, or a Redis that does not answer.
TEST(ServerProcess, ANodeThatCannotShareItsSiteSaysWhyAndFails) {
    ServerProcess server;
    server.stop();
    const unsigned short nobody = testing_support::freeFixedLoopbackPort();
    const std::string deadRedis = "127.0.0.1:" + std::to_string(nobody);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
        bool needsPostgres;
    };
    const Case cases[] = {
        {"the embedded database", {"--redis", deadRedis, "--node", "n1"}, "not the embedded SQLite file", false},
        {"no node name", {"--redis", deadRedis}, "--redis needs --node NAME", false},
        {"a node without a site", {"--node", "n1"}, "--redis HOST:PORT", false},
        {"a malformed address", {"--redis", "nowhere", "--node", "n1"}, "--redis wants HOST:PORT", false},
        {"Redis not answering", {"--redis", deadRedis, "--node", "n1"}, "does not answer", true},
    };
    const auto postgres = testing_support::pgServerUrl();
    for (const Case& c : cases) {
        if (c.needsPostgres) {
            if (!postgres) continue;
            std::string out;
            ASSERT_EQ(server.runTool({"config", "set-link-string", *postgres}, &out), 0) << out;
            ASSERT_EQ(server.runTool({"config", "set", "UseAccess", "0"}, &out), 0) << out;
        }
        std::string out;
        EXPECT_EQ(server.runTool(c.args, &out), 1) << c.name << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
    }
}
