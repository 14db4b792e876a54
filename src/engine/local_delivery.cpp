/*
 * Gives the owed streams to the write starter when one is set, else flushes them on the calling
 * thread.
 */
#include "engine/local_delivery.h"

#include <utility>

namespace engine {

void LocalDelivery::flush(std::vector<std::shared_ptr<PushStream>> streams) const {
    if (streams.empty()) return;
    if (m_startWrites) {
        m_startWrites(std::move(streams));
        return;
    }
    for (auto& stream : streams) stream->flush();
}

}  // namespace engine
