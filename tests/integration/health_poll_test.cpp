// A health check that hangs on the database (a node cut from it) must not take a thread
// of the slow pool for every poll: a balancer polls every half second, and the figures
// share that pool.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "http/metrics_port.h"
#include "support/loopback_client.h"

namespace {

using namespace std::chrono_literals;

class HealthPolls : public ::testing::Test {
protected:
    // The I/O thread may start before the port exists, because the work guard keeps run() from
    // returning while there is nothing to do.
    HealthPolls() {
        http::MetricsHandlers handlers;
        handlers.metrics = [] { return std::string("velorin_up 1\n"); };
        handlers.healthy = [this] {
            // Counted before the wait, so the test can tell that a check has begun and is now
            // hanging.
            ++checks;
            if (hang) released.wait();
            return true;
        };
        handlers.slowWork = [this](std::function<void()> work) { asio::post(slow, std::move(work)); };
        handlers.healthPatience = 200ms;
        runner = std::thread([this] { io.run(); });
        port = std::make_unique<http::MetricsPort>(io, std::move(handlers));
        // Port 0 lets the system choose a free one; statusOf() asks the port for it.
        port->open({asio::ip::make_address("127.0.0.1"), 0});
    }
    // The release has to come first: slow.join() waits for running checks, and one still hanging
    // would block it for good.
    ~HealthPolls() override {
        release.set_value();  // a check still hanging ends
        port.reset();
        work.reset();
        io.stop();
        runner.join();
        slow.join();
    }
    std::string statusOf(const std::string& path) {
        const std::string answer =
            testing_support::httpExchange(port->port(), "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n", 3s);
        return answer.substr(0, answer.find("\r\n"));
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    // Two threads: a hanging check takes one, and /metrics needs the other.
    asio::thread_pool slow{2};
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> hang{false};
    std::atomic<int> checks{0};
    std::unique_ptr<http::MetricsPort> port;
    std::thread runner;
};

TEST_F(HealthPolls, OneCheckRunsAtATimeAndPollsMeanwhileAreAnsweredAtOnce) {
    EXPECT_EQ(statusOf("/healthz"), "HTTP/1.1 200 OK");
    hang = true;
    // This request may block, so it runs on its own thread while the test goes on polling.
    auto hanging = std::async(std::launch::async, [this] { return statusOf("/healthz"); });
    while (checks < 2) std::this_thread::sleep_for(5ms);

    EXPECT_EQ(statusOf("/healthz"), "HTTP/1.1 200 OK") << "the last check, while the running one may still come back";
    // Together with the time already passed, 250 ms is beyond the patience of 200 ms.
    std::this_thread::sleep_for(250ms);
    for (int poll = 0; poll < 4; ++poll)
        EXPECT_EQ(statusOf("/healthz"), "HTTP/1.1 503 Service Unavailable") << "the running check has taken too long";
    EXPECT_EQ(statusOf("/metrics"), "HTTP/1.1 200 OK") << "the slow pool still has a thread for the figures";
    // One check from the first poll and one hanging; the five polls since then started none.
    EXPECT_EQ(checks, 2);

    hang = false;
    release.set_value();
    EXPECT_EQ(hanging.get(), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusOf("/healthz"), "HTTP/1.1 200 OK");
    EXPECT_EQ(checks, 3) << "the next poll checks again";
    // A promise can be set only once, and the destructor sets it again. released still refers to
    // the old, fulfilled one, so later checks do not wait.
    release = std::promise<void>();  // the fixture's own release at the end
}

}  // namespace
