#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/gbk.h"
#include "support/push_client.h"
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
