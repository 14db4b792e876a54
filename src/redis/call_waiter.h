// Hands one call's result from the link's strand to the worker blocked on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "redis/reply.h"

namespace redis {

class CallWaiter {
public:
    void deliver(CallResult result) {
        {
            std::scoped_lock lock(m_mutex);
            m_result = std::move(result);
        }
        m_ready.notify_one();
    }

    // The result, or TimedOut when none came within wait.
    CallResult await(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        if (!m_ready.wait_for(lock, wait, [this] { return m_result.has_value(); }))
            return CallResult{CallFailure::TimedOut, {}};
        return std::move(*m_result);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<CallResult> m_result;
};

}  // namespace redis
