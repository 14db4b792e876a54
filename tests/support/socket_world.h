// Chatters on a live server over real sockets: each enters through its own push stream,
// sends commands as form posts on the listen port, and the test reads what each heard.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/live_server.h"
#include "support/push_client.h"

namespace testing_support {

class SocketWorld {
public:
    explicit SocketWorld(LiveServerOptions options = {});
    // A site of several nodes, started in order; chatters enter the first unless told.
    struct Nodes {
        std::vector<LiveServerOptions> each;
    };
    explicit SocketWorld(Nodes nodes);

    LiveServer& live(std::size_t node = 0) { return *m_nodes.at(node); }
    engine::ChatState& state() { return live().state(); }
    std::size_t nodeCount() const { return m_nodes.size(); }
    // The log file of every node, one after the other.
    std::string readLogs(const char* file) const;
    // The node the chatter's stream is on, and the commands it sends go to; it ends the
    // spreading below.
    void placeNext(std::size_t node, std::optional<std::size_t> loginNode = std::nullopt);
    // From now on each chatter's stream goes to the next node in turn, and its log-in to
    // the node after that.
    void spreadChatters() { m_spread = true; }
    // The nodes of the next chatter's stream and of its log-in; the next one in turn when spread.
    std::pair<std::size_t, std::size_t> nextPlacement();

    // Logs the chatter in with /login (the password checked there) and opens its stream
    // with the tag alone, both from sourceAddress, and waits for its first lines; false
    // when the entry was refused (the stream's bytes say why).
    bool enter(const std::string& nick, const std::string& room, const std::string& password = "",
               const char* sourceAddress = nullptr);
    // A registered user (with a password) who enters verified.
    bool enterRegistered(const std::string& nick, const std::string& room, bool systemOp = false);
    const std::string& tagOf(const std::string& nick) const;
    // Waits (boundedly) until every node finds the chatter of the tag: each answers lookups
    // from its own copy of the table, which follows its feed.
    void awaitEveryNode(const std::string& tag);
    // Whether every node's table comes to hold this within a bounded wait: another node's
    // copy follows its feed, so it may still be a change behind.
    bool everyNodeSoon(const std::function<bool(const engine::RoomStore&)>& holds);
    // What the other chatters see in the tag's place.
    std::string idOf(const std::string& nick) const;
    PushClient& streamOf(const std::string& nick);
    const std::string& roomOf(const std::string& nick) const;

    // The listen port's whole answer to a form post with these (unencoded) values.
    std::string post(const std::vector<std::pair<std::string, std::string>>& values,
                     const char* sourceAddress = nullptr);
    std::string postTo(std::size_t node, const std::vector<std::pair<std::string, std::string>>& values,
                       const char* sourceAddress = nullptr);
    // The tag of /login's chat page for the chatter.
    std::string logIn(const std::string& nick, const std::string& room, const std::string& password,
                      const char* sourceAddress = nullptr);
    // The chatter's command, in its own room unless a channel is given.
    std::string command(const std::string& nick, const std::string& action,
                        std::optional<std::string> channel = std::nullopt);

    // What every chatter received since the last call, up to a mark broadcast into
    // every room now (keep-alives left out); a chatter whose stream the server closed
    // is waited for until the close.
    std::map<std::string, std::vector<std::string>> heard();
    // "{nick}" in a text replaced by the chatter's public id.
    std::string withIds(std::string text) const;

private:
    struct Chatter {
        std::unique_ptr<PushClient> stream;
        std::string tag;
        std::string room;
        std::size_t node = 0;
        std::size_t seen = 0;
    };
    std::vector<std::unique_ptr<LiveServer>> m_nodes;
    std::size_t m_nextNode = 0;
    std::optional<std::size_t> m_nextLogin;
    bool m_spread = false;
    std::size_t m_entries = 0;
    std::map<std::string, Chatter> m_chatters;
    int m_mark = 0;
};

// "system|" + the GBK form of the UTF-8 notice.
std::string systemNotice(const char* utf8);

}  // namespace testing_support
