// A member of another node as this node's commands reach it: each line, and the close,
// goes to that node's channel, and that node queues it on the member's own stream.
// Never waits: a line Redis cannot take is lost, as on a stream closed meanwhile.
#pragma once

#include <memory>
#include <string>

#include "engine/push_stream.h"
#include "redis/link.h"

namespace redis {

class RemoteStream final : public engine::PushStream {
public:
    RemoteStream(std::shared_ptr<Link> link, std::string nodeChannel, std::string tag, std::string ip);

    void send(engine::PushLine line) override;
    void close() override;
    // The member is in the site's table: its own node knows whether its stream still is.
    bool isConnected() const override { return true; }
    std::string remoteIp() const override { return m_ip; }
    std::uint64_t handle() const override { return 0; }

private:
    void publish(std::vector<std::string> fields);

    std::shared_ptr<Link> m_link;
    std::string m_channel;
    std::string m_tag;
    std::string m_ip;
};

}  // namespace redis
