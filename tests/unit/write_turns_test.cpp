#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "net/write_turns.h"

namespace {

using namespace std::chrono_literals;

// Counts the flushes it is given; a write owed and never started is a line that never leaves.
class CountingStream : public engine::PushStream {
public:
    explicit CountingStream(std::atomic<int>& total) : m_total(total) {}
    void send(engine::PushLine) override {}
    void flush() override {
        ++flushes;
        ++m_total;
    }
    void close() override {}
    bool isConnected() const override { return true; }
    std::string remoteIp() const override { return "127.0.0.1"; }
    std::uint64_t handle() const override { return 0; }
    std::atomic<int> flushes{0};

private:
    std::atomic<int>& m_total;
};

// Whether a broadcast is spread over the shards or kept on one (back to back), every
// owed stream is flushed once per owing.
TEST(WriteTurns, EveryOwedStreamIsFlushedOncePerOwing) {
    struct Case {
        const char* name;
        int streams;
        int owings;
        std::chrono::milliseconds gap;  // between owings
        int later = 0;                  // streams each owing after the first owes (0: all)
    };
    const Case cases[] = {
        {"one stream", 1, 3, 0ms},
        {"exactly one turn", 64, 3, 0ms},
        {"one past a turn", 65, 3, 0ms},
        {"a large room back to back", 1000, 5, 0ms},
        {"a large room with quiet gaps", 1000, 3, 10ms},
        // Under load a room's next lines owe only the streams its last turn wrote; they
        // linger too, and must still be written.
        {"a loaded room's few streams", 1000, 5, 0ms, 3},
        {"a few streams long after a large room", 1000, 3, 10ms, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto guard = asio::make_work_guard(io);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
        net::WriteTurns turns(io, 4);
        std::atomic<int> total{0};
        std::vector<std::shared_ptr<CountingStream>> streams;
        for (int i = 0; i < c.streams; ++i) streams.push_back(std::make_shared<CountingStream>(total));
        const int later = c.later > 0 ? c.later : c.streams;
        for (int o = 0; o < c.owings; ++o) {
            const auto end = streams.begin() + (o == 0 ? c.streams : later);
            turns.owe(std::vector<std::shared_ptr<engine::PushStream>>(streams.begin(), end));
            std::this_thread::sleep_for(c.gap);
        }
        const int expected = c.streams + later * (c.owings - 1);
        for (int i = 0; i < 500 && total.load() < expected; ++i) std::this_thread::sleep_for(10ms);
        guard.reset();
        for (auto& t : threads) t.join();
        EXPECT_EQ(total.load(), expected);
        for (int i = 0; i < c.streams; ++i) EXPECT_EQ(streams[static_cast<std::size_t>(i)]->flushes.load(), i < later ? c.owings : 1);
    }
}

}  // namespace
