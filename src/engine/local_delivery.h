// The one sink of the lines the room store queues on this process's streams: the
// store queues under its lock, and the writes start here, after it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/push_stream.h"

namespace engine {

// Starts the writes that the given streams owe (each enqueue said so).
using WriteStarter = std::function<void(std::vector<std::shared_ptr<PushStream>>)>;

class LocalDelivery {
public:
    // startWrites hands the owed writes to the I/O threads; empty: written inline.
    explicit LocalDelivery(WriteStarter startWrites = {}) : m_startWrites(std::move(startWrites)) {}

    // Never call it under the store's lock: an inline write may block.
    void flush(std::vector<std::shared_ptr<PushStream>> streams) const;

private:
    WriteStarter m_startWrites;
};

}  // namespace engine
