// Password checks waiting for a hashing thread, in a queue of bounded length. When it
// is full, the check that has waited longest is answered "too many attempts" instead of
// being hashed: a spread of guessing addresses then costs a log-in at most the queue's
// length in hashes, not an ever longer wait, and the newest (likely still wanted) tries go on.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace engine {

class PasswordQueue {
public:
    using Work = std::function<void()>;
    using Poster = std::function<void(Work)>;

    // `post` puts work on the hashing pool. cap 0: unbounded.
    PasswordQueue(std::size_t cap, Poster post) : m_cap(cap), m_post(std::move(post)) {}

    // `check` runs on the hashing pool in its turn; `dropped` instead, on the calling
    // thread of a later submit, when the check is pushed out unhashed.
    void submit(Work check, Work dropped);
    std::size_t waiting() const;
    std::size_t cap() const { return m_cap; }

private:
    struct Check {
        Work run;
        Work dropped;
    };
    void runNext();

    const std::size_t m_cap;
    Poster m_post;
    mutable std::mutex m_mutex;
    std::deque<Check> m_waiting;
    std::size_t m_turns = 0;  // posted on the pool, not yet begun; at least m_waiting.size()
};

}  // namespace engine
