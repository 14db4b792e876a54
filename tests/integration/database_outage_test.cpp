// PostgreSQL stopped under a running server, then started again: guests keep chatting,
// registered names enter as the entry rules say for a database that cannot answer
// (unproved, without rights), every step is answered rather than left hanging, and once
// the database is back the next log-in is proved again, without a restart.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/pg_test_database.h"
#include "support/socket_world.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Far beyond the link string's connect time-out (5 s): a wait that ends is the check.
constexpr auto kGenerous = std::chrono::milliseconds(60s);

std::string run(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) output += buffer.data();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

// A PostgreSQL server of this test alone, so that stopping it disturbs no other test.
class PrivatePostgres {
public:
    PrivatePostgres() {
        url = run(script() + " start " + m_dir.path().string());
        if (url.rfind("postgresql://", 0) != 0) throw std::runtime_error("pg-test-server did not start: " + url);
    }
    ~PrivatePostgres() { stop(); }
    void stop() { run(script() + " stop " + m_dir.path().string()); }
    void resume() {
        if (run(script() + " resume " + m_dir.path().string()) != url)
            throw std::runtime_error("pg-test-server did not resume");
    }
    std::string url;

private:
    static std::string script() { return std::string(VELORIN_SOURCE_DIR) + "/scripts/pg-test-server"; }
    testing_support::TempDir m_dir;
};

TEST(DatabaseOutage, GuestsChatRegisteredNamesEnterUnprovedAndTheReturnIsNoticed) {
    // The tests' PostgreSQL is there: so are the server's programs.
    if (!testing_support::pgServerUrl()) GTEST_SKIP() << "VELORIN_TEST_PG is not set";
    PrivatePostgres postgres;
    testing_support::LiveServerOptions options;
    options.postgresUrl = postgres.url;
    options.passwordRate = 1000;
    testing_support::SocketWorld w(options);
    const std::string lobby = testing_support::gbk("大厅");
    auto verified = [&](const std::string& nick) {
        return w.state().FindUserByTag(lobby, w.tagOf(nick)).Verified;
    };

    ASSERT_TRUE(w.enter("ann", lobby));
    ASSERT_TRUE(w.enter("bob", lobby));
    ASSERT_TRUE(w.enterRegistered("reg", lobby));
    EXPECT_TRUE(verified("reg"));
    w.streamOf("reg").closeNow();

    // The test server commits without waiting for the disk and stops as a crash would:
    // a checkpoint keeps what came before the outage.
    w.live().database().ExecSql("CHECKPOINT");
    postgres.stop();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Each step is answered, not left hanging: the waits are generous time-outs, and
        // how fast it goes is the benchmarks' business.
        w.command("ann", "/msg hello" + std::to_string(round));
        EXPECT_TRUE(w.streamOf("bob").waitForMessage("hello" + std::to_string(round), kGenerous));

        // Unproved: the database could not say the name is registered.
        EXPECT_TRUE(w.enter("reg", lobby, "pw-reg"));
        EXPECT_FALSE(verified("reg"));
        w.streamOf("reg").closeNow();
        // A registration cannot be stored; it is answered, not left hanging.
        EXPECT_NE(w.post({{"action", "/register newbie pw"}}).find("HTTP/1.1 200"), std::string::npos);
    }

    postgres.resume();
    ASSERT_TRUE(w.enter("reg", lobby, "pw-reg"));
    EXPECT_TRUE(verified("reg"));
    w.command("reg", "/msg back");
    EXPECT_TRUE(w.streamOf("ann").waitForMessage("back"));
}

}  // namespace
