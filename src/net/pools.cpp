/*
 * Fills in unset pool sizes, starts the I/O threads, and joins the task pools before ending those
 * threads.
 */
#include "net/pools.h"

#include <algorithm>

#include "base/usable_cores.h"

namespace net {

PoolSizes resolved(PoolSizes asked) {
    const int cores = base::usableCores();
    // On 4 cores zeros become 4, 16 and 4; on one core 2, 8 and 2.
    if (asked.ioThreads <= 0) asked.ioThreads = std::max(2, cores);
    if (asked.workerThreads <= 0) asked.workerThreads = std::max(8, 4 * cores);
    // Hashing is CPU work: more threads than cores only make every hash slower.
    if (asked.slowThreads <= 0) asked.slowThreads = std::max(2, cores);
    return asked;
}

Pools::Pools(PoolSizes sizes)
    : m_sizes(resolved(sizes)),
      m_writeTurns(m_io, m_sizes.ioThreads),
      m_workers(static_cast<std::size_t>(m_sizes.workerThreads)),
      m_slow(static_cast<std::size_t>(m_sizes.slowThreads)) {
    // Keeps run() from returning while m_io has nothing to do.
    m_ioWork.emplace(m_io.get_executor());
    for (int i = 0; i < m_sizes.ioThreads; ++i) m_ioThreads.emplace_back([this] { m_io.run(); });
}

Pools::~Pools() { stop(); }

void Pools::stop() {
    if (m_stopped) return;
    m_stopped = true;
    m_control.join();
    // Joined while m_io still runs, so the last tasks can still use it.
    m_workers.join();
    m_slow.join();
    m_ioWork.reset();
    m_io.stop();
    for (auto& t : m_ioThreads) t.join();
}

}  // namespace net
