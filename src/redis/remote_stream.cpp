/*
 * Turns each send or close into a PUBLISH of encoded fields on the other node's channel, led by
 * the verb and the member's tag, and returns before Redis answers.
 */
#include "redis/remote_stream.h"

#include "redis/feed_fields.h"
#include "store/log.h"

namespace redis {

RemoteStream::RemoteStream(std::shared_ptr<Link> link, std::string nodeChannel, std::string tag, std::string ip)
    : m_link(std::move(link)), m_channel(std::move(nodeChannel)), m_tag(std::move(tag)), m_ip(std::move(ip)) {}

void RemoteStream::send(engine::PushLine line) {
    // A null line publishes nothing: there is no text to dereference.
    if (line) publish({"to", m_tag, *line});
}

void RemoteStream::close() { publish({"close", m_tag}); }

void RemoteStream::publish(std::vector<std::string> fields) {
    m_link->callAsync({"PUBLISH", m_channel, encodeFields(fields)}, [](CallResult result) {
        if (!result.ok()) store::logFailure("a line for a chatter of another node was lost", result.reply.text);
    });
}

}  // namespace redis
