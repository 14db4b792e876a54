// Latencies in nanoseconds, kept in log-linear buckets (under 1.6% error), so that
// millions of samples cost a fixed few kilobytes. One thread records; any may read.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace bench {

class LatencyHistogram {
public:
    LatencyHistogram() = default;
    LatencyHistogram(const LatencyHistogram& other) { add(other); }
    LatencyHistogram& operator=(const LatencyHistogram& other);

    void record(std::int64_t nanoseconds);
    void add(const LatencyHistogram& other);
    std::uint64_t count() const;
    // The value below which the fraction q of the samples lie (0 when empty).
    std::int64_t quantile(double q) const;
    std::int64_t max() const { return m_max.load(std::memory_order_relaxed); }

    static std::size_t bucketOf(std::uint64_t value);
    static std::uint64_t lowestOf(std::size_t bucket);

private:
    static constexpr std::size_t kLinear = 128;
    static constexpr std::size_t kBuckets = kLinear + 64 * 58;
    // Relaxed atomics: the recording thread is the only writer, so a load and a store
    // make an increment, and a reader on another thread sees a count that is only late.
    std::array<std::atomic<std::uint64_t>, kBuckets> m_counts{};
    std::atomic<std::int64_t> m_max{0};
};

}  // namespace bench
