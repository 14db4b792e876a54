#include "net/heap_trim.h"

#include <malloc.h>

#include "base/metrics.h"

namespace net {

HeapTrim::HeapTrim(asio::strand<asio::io_context::executor_type> strand, std::chrono::milliseconds tick)
    : m_tick(tick), m_timer(strand) {}

void HeapTrim::start() {
    m_seen = base::metrics().streamChanges.value();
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
// arrivals fault in again: it waits for a quiet tick after a change.
void HeapTrim::tick() {
    const std::uint64_t changes = base::metrics().streamChanges.value();
    if (changes != m_seen) {
        m_seen = changes;
        m_owed = true;
        return;
    }
    if (!m_owed) return;
    m_owed = false;
    malloc_trim(0);
}

}  // namespace net
