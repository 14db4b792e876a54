#include "net/heap_trim.h"

#include <malloc.h>

#include "base/metrics.h"

namespace net {

namespace {
constexpr std::chrono::seconds kSpacing{5};
}  // namespace

HeapTrim::HeapTrim(asio::strand<asio::io_context::executor_type> strand, std::chrono::milliseconds tick)
    : m_tick(tick), m_timer(strand) {}

void HeapTrim::start() {
    m_seen = base::metrics().streamChanges.value();
    m_lastTrim = std::chrono::steady_clock::now() - kSpacing;
    schedule();
}

void HeapTrim::stop() { m_timer.cancel(); }

void HeapTrim::schedule() {
    m_timer.expires_after(m_tick);
    m_timer.async_wait([this](const asio::error_code& ec) {
        if (ec) return;
        tick();
        schedule();
    });
}

// Trimming while the streams still come and go would only hand back pages the next
// arrivals fault in again: it waits for a quiet tick after a change. A trim walks the
// free memory under each arena's lock, which every thread's malloc waits for (here
// 0.5 ms for 60 MB of free blocks, 8 ms when it hands them back): a site whose streams
// settle often trims at most every kSpacing.
void HeapTrim::tick() {
    const std::uint64_t changes = base::metrics().streamChanges.value();
    if (changes != m_seen) {
        m_seen = changes;
        m_owed = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!m_owed || now - m_lastTrim < kSpacing) return;
    m_owed = false;
    m_lastTrim = now;
    malloc_trim(0);
}

}  // namespace net
