/*
 * Counts samples in buckets whose width grows with the value, and reads quantiles back from those
 * counts. record() turns a value into an index with bucketOf(), and quantile() walks the counts
 * and turns an index back into a value with lowestOf(), so the two mappings must stay exact
 * inverses. The maximum is kept beside the buckets because they cannot give it exactly.
 */
#include "client/latency_histogram.h"

#include <algorithm>
#include <bit>

namespace bench {

std::size_t LatencyHistogram::bucketOf(std::uint64_t value) {
    if (value < kLinear) return static_cast<std::size_t>(value);
    // Above 128 each power of two is cut into 64 equal buckets.
    const int shift = std::bit_width(value) - 7;
    // Example: 1000 has 10 bits, so the shift is 3 and 1000 >> 3 is 125. The bucket is 128 + 2 *
    // 64 + 61 = 317, which holds 1000 to 1007.
    return kLinear + static_cast<std::size_t>(shift - 1) * 64 + static_cast<std::size_t>((value >> shift) - 64);
}

std::uint64_t LatencyHistogram::lowestOf(std::size_t bucket) {
    if (bucket < kLinear) return bucket;
    const std::size_t shift = (bucket - kLinear) / 64 + 1;
    // Undoes bucketOf(): for bucket 317 the shift is 3 and the top part 64 + 61 = 125, so the
    // lowest value is 125 << 3 = 1000.
    return (64 + (bucket - kLinear) % 64) << shift;
}

LatencyHistogram& LatencyHistogram::operator=(const LatencyHistogram& other) {
    // Without this check, self-assignment would clear the counts before adding them.
    if (this == &other) return *this;
    for (auto& c : m_counts) c.store(0, std::memory_order_relaxed);
    m_max.store(0, std::memory_order_relaxed);
    add(other);
    return *this;
}

void LatencyHistogram::record(std::int64_t nanoseconds) {
    // A negative latency is counted in bucket 0, and cannot raise the maximum, which starts at 0.
    const std::uint64_t value = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
    auto& slot = m_counts[std::min(bucketOf(value), kBuckets - 1)];
    slot.store(slot.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (nanoseconds > m_max.load(std::memory_order_relaxed)) m_max.store(nanoseconds, std::memory_order_relaxed);
}

void LatencyHistogram::add(const LatencyHistogram& other) {
    for (std::size_t i = 0; i < kBuckets; ++i) {
        const auto n = other.m_counts[i].load(std::memory_order_relaxed);
        // A separate load and store, so nothing else may write to this histogram during the merge.
        if (n) m_counts[i].store(m_counts[i].load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }
    if (other.max() > max()) m_max.store(other.max(), std::memory_order_relaxed);
}

std::uint64_t LatencyHistogram::count() const {
    std::uint64_t total = 0;
    for (const auto& c : m_counts) total += c.load(std::memory_order_relaxed);
    return total;
}

std::int64_t LatencyHistogram::quantile(double q) const {
    const std::uint64_t total = count();
    if (total == 0) return 0;
    // A rank counted from 0: with 100000 samples and q = 0.99 it is 98999, so the answer is the
    // first bucket that brings the running count to 99000.
    const auto rank = static_cast<std::uint64_t>(q * static_cast<double>(total - 1));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += m_counts[i].load(std::memory_order_relaxed);
        if (seen > rank) {
            // The middle of the bucket halves the worst error.
            const std::uint64_t low = lowestOf(i);
            const std::uint64_t high = i + 1 < kBuckets ? lowestOf(i + 1) : low + 1;
            return static_cast<std::int64_t>(low + (high - low) / 2);
        }
    }
    return max();
}

}  // namespace bench
