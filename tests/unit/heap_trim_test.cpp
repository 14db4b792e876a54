#include <gtest/gtest.h>

#include <asio.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/metrics.h"
#include "net/heap_trim.h"

namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their allocators keep freed memory by design
#else
constexpr bool kSanitized = false;
#endif

long residentKb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The shape a room's fill leaves: runs of freed blocks, each run ended by a block that
// stays, so that none of it is the heap's top that free() hands back by itself.
struct Burst {
    static constexpr int kRuns = 256;
    static constexpr int kBlocksPerRun = 64;
    std::vector<void*> kept;

    void leaveFreedRuns() {
        std::vector<void*> freed;
        for (int run = 0; run < kRuns; ++run) {
            for (int i = 0; i < kBlocksPerRun; ++i) {
                void* block = std::malloc(1024);
                std::memset(block, 1, 1024);
                freed.push_back(block);
            }
            kept.push_back(std::malloc(16));
        }
        for (void* block : freed) std::free(block);
    }
    ~Burst() {
        for (void* block : kept) std::free(block);
    }
};

TEST(HeapTrim, GivesABurstsPagesBackOnceTheStreamsSettle) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    asio::io_context io;
    auto strand = asio::make_strand(io);
    net::HeapTrim trim(strand, 5ms);
    asio::post(strand, [&] { trim.start(); });
    io.run_for(20ms);

    Burst burst;
    burst.leaveFreedRuns();
    const long held = residentKb();
    // A settled heap is left alone: nothing changed since the trim started.
    io.run_for(30ms);
    EXPECT_GT(residentKb(), held - 4096) << "trimmed without a change of the streams";

    base::metrics().streamChanges.add();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (residentKb() > held - 8192 && std::chrono::steady_clock::now() < deadline) io.run_for(10ms);
    EXPECT_LE(residentKb(), held - 8192) << "held " << held << " KiB";

    asio::post(strand, [&] { trim.stop(); });
    io.run();
}

}  // namespace
