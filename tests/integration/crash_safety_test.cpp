// A server killed with SIGKILL in the middle of a burst of registrations: after a
// restart every registration it answered with success is still there, and the
// database file is whole.
#include <gtest/gtest.h>
#include <soci/soci.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "store/db_session.h"
#include "store/link_string.h"
#include "support/loopback_client.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ServerProcess;

std::string registerRequest(const std::string& name) {
    return "GET /?action=/register+" + name + "+pw" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string answerTo(unsigned short port, const std::string& request) {
    try {
        return testing_support::httpExchange(port, request, 5s);
    } catch (const std::exception&) {
        return {};  // the server is gone: no answer
    }
}

TEST(CrashSafety, RegistrationsAnsweredBeforeAKillSurviveIt) {
    // A high password rate: the burst must reach the database, not the budget's refusal.
    ServerProcess server(std::vector<std::string>{"--password-rate", "100000"});
    const std::string registered = base::utf8ToGbk("成功注册用户");
    const std::string taken = base::utf8ToGbk("已经被注册");

    std::mutex mutex;
    std::set<std::string> answeredOk;
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&] {
            while (!stop) {
                const std::string name = "crash" + std::to_string(next++);
                if (answerTo(server.listenPort(), registerRequest(name)).find(registered) != std::string::npos) {
                    std::scoped_lock lock(mutex);
                    answeredOk.insert(name);
                }
            }
        });
    }
    // Kill once a good number of registrations went through, while more are in flight.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::scoped_lock lock(mutex);
            if (answeredOk.size() >= 60) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    server.kill();
    stop = true;
    for (auto& c : clients) c.join();
    ASSERT_GE(answeredOk.size(), 60u) << server.stderrText();

    server.start();
    for (const auto& name : answeredOk) {
        const std::string answer = answerTo(server.listenPort(), registerRequest(name));
        EXPECT_NE(answer.find(taken), std::string::npos) << name << " lost: " << answer.substr(0, 200);
    }
    EXPECT_EQ(server.stop(), 0);

    soci::session sql;
    store::openSession(sql, store::sqliteTarget(server.home() / "orlu.asa"));
    std::string integrity;
    sql << "PRAGMA integrity_check", soci::into(integrity);
    EXPECT_EQ(integrity, "ok");
    long long rows = 0;
    sql << "SELECT COUNT(*) FROM userdata WHERE nickname LIKE 'crash%'", soci::into(rows);
    EXPECT_GE(rows, static_cast<long long>(answeredOk.size()));
    EXPECT_LE(rows, next.load());
}

}  // namespace
