/*
 * Plays chatters against one or more live servers and records what reaches them. enter() logs in
 * by form post, takes the tag from the returned page, opens the push stream with it and files the
 * result under the nick; command(), heard() and the lookups work from that entry. tagOf(),
 * streamOf() and roomOf() throw for a nick that never entered. heard() separates one step of a
 * test from the next by broadcasting a numbered mark and reading each stream up to it.
 */
#include "support/socket_world.h"

#include <chrono>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/gbk.h"
#include "engine/public_id.h"
#include "engine/push_line.h"
#include "support/command_world.h"

namespace testing_support {

std::string systemNotice(const char* utf8) { return "system|" + base::utf8ToGbk(utf8); }

namespace {

// Expects a tag of exactly 32 characters from b-y and 1-8. A page without one records a test
// failure and gives an empty string, so the caller carries on.
std::string tagOfPage(const std::string& page, const std::string& nick) {
    static const std::regex kTag("var usertag=\"([b-y1-8]{32})\";");
    std::smatch match;
    if (!std::regex_search(page, match, kTag)) ADD_FAILURE() << "/login gave " << nick << " no tag: " << page.substr(0, 300);
    return match.empty() ? std::string() : match[1].str();
}

}  // namespace

SocketWorld::SocketWorld(LiveServerOptions options) { m_nodes.push_back(std::make_unique<LiveServer>(std::move(options))); }

SocketWorld::SocketWorld(Nodes nodes) {
    for (LiveServerOptions& options : nodes.each) m_nodes.push_back(std::make_unique<LiveServer>(std::move(options)));
}

// The placement is not used up by one entry: it holds for every later chatter until it is changed.
// Without loginNode the log-in goes to the stream's node.
void SocketWorld::placeNext(std::size_t node, std::optional<std::size_t> loginNode) {
    m_spread = false;
    m_nextNode = node;
    m_nextLogin = loginNode;
}

// With two spread nodes the entries get (0, 1), (1, 0), (0, 1) and so on; with one node both are
// 0. Entries made before the spreading began count too, so the turn need not start at node 0.
std::pair<std::size_t, std::size_t> SocketWorld::nextPlacement() {
    if (m_spread) {
        m_nextNode = m_entries % m_nodes.size();
        m_nextLogin = (m_entries + 1) % m_nodes.size();
    }
    ++m_entries;
    return {m_nextNode, m_nextLogin.value_or(m_nextNode)};
}

bool SocketWorld::enter(const std::string& nick, const std::string& room, const std::string& password,
                        const char* sourceAddress) {
    Chatter chatter;
    const auto [streamNode, loginNode] = nextPlacement();
    chatter.node = streamNode;
    // As the pages do: /login checks the password and answers the chat page with the tag,
    // and the stream opens with the tag alone, from the same address.
    const std::string page = postTo(
        loginNode, {{"action", "/login"}, {"user", nick}, {"password", password}, {"channel", room}, {"sex", ""}},
        sourceAddress);
    chatter.tag = tagOfPage(page, nick);
    chatter.room = room;
    chatter.stream = std::make_unique<PushClient>(live(chatter.node).sendPort(), 0, sourceAddress);
    chatter.stream->open(streamQuery(chatter.tag, room, nick));
    // Admitted means three lines arrived and the first message is the init line for this very
    // nick.
    const bool admitted = chatter.stream->waitForLines(3) && !chatter.stream->messages().empty() &&
                          chatter.stream->messages()[0].rfind("init|" + nick + "|", 0) == 0;
    // What came during the entry counts as seen, so heard() starts after it.
    chatter.seen = chatter.stream->lineCount();
    if (admitted) awaitEveryNode(chatter.tag);
    // A refused chatter is kept as well, so that its stream can be examined. Entering again under
    // the same nick replaces the earlier entry and its stream.
    m_chatters[nick] = std::move(chatter);
    return admitted;
}

// The user is added through the first node's database, with "pw-" and the nick as password. False
// can mean a failed set-up as well as a refused entry.
bool SocketWorld::enterRegistered(const std::string& nick, const std::string& room, bool systemOp) {
    auto& db = live().database();
    if (!db.AddUser(nick, "pw-" + nick, "127.0.0.1")) return false;
    if (systemOp && !db.SetSysOp(nick, true)) return false;
    return enter(nick, room, "pw-" + nick);
}

std::string SocketWorld::readLogs(const char* file) const {
    std::string logs;
    for (const auto& node : m_nodes) logs += node->readLog(file);
    return logs;
}

// The outcome is dropped: when the wait runs out, the caller is not told.
void SocketWorld::awaitEveryNode(const std::string& tag) {
    everyNodeSoon([&](const engine::RoomStore& rooms) { return !rooms.FindUserByTag("", tag).UserTag.empty(); });
}

// Polls each node up to 400 times, 5 ms apart, so about 2 s a node, and asks once more for the
// verdict. A node that fails does not end the loop; the others are still waited for.
bool SocketWorld::everyNodeSoon(const std::function<bool(const engine::RoomStore&)>& holds) {
    bool all = true;
    for (const auto& node : m_nodes) {
        int i = 0;
        while (!holds(node->server().rooms()) && ++i < 400) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        all = all && holds(node->server().rooms());
    }
    return all;
}

const std::string& SocketWorld::tagOf(const std::string& nick) const { return m_chatters.at(nick).tag; }

PushClient& SocketWorld::streamOf(const std::string& nick) { return *m_chatters.at(nick).stream; }

const std::string& SocketWorld::roomOf(const std::string& nick) const { return m_chatters.at(nick).room; }

// Logs in on the first node only and opens no stream. The chatter is not filed, so command() does
// not know the nick from this.
std::string SocketWorld::logIn(const std::string& nick, const std::string& room, const std::string& password,
                               const char* sourceAddress) {
    const std::string page =
        post({{"action", "/login"}, {"user", nick}, {"password", password}, {"channel", room}, {"sex", ""}}, sourceAddress);
    return tagOfPage(page, nick);
}

std::string SocketWorld::post(const std::vector<std::pair<std::string, std::string>>& values,
                              const char* sourceAddress) {
    return postTo(0, values, sourceAddress);
}

std::string SocketWorld::postTo(std::size_t node, const std::vector<std::pair<std::string, std::string>>& values,
                                const char* sourceAddress) {
    return postForm(live(node).listenPort(), formParams(values), sourceAddress);
}

// A nick that never entered is sent with a made-up tag and no room to the first node, which lets a
// test try a stranger's command. A given channel replaces the room but not the node.
std::string SocketWorld::command(const std::string& nick, const std::string& action,
                                 std::optional<std::string> channel) {
    const auto it = m_chatters.find(nick);
    const std::string tag = it == m_chatters.end() ? std::string("nosuchtag") : it->second.tag;
    const std::string room = channel ? *channel : it == m_chatters.end() ? std::string() : it->second.room;
    const std::size_t node = it == m_chatters.end() ? 0 : it->second.node;
    return postTo(node, {{"action", action}, {"usertag", tag}, {"channel", room}});
}

std::map<std::string, std::vector<std::string>> SocketWorld::heard() {
    // A new number for each call, so a late mark of an earlier call is not taken for this one.
    const std::string mark = "mark|" + std::to_string(++m_mark);
    // Every room any node knows: on a split site a room made a moment ago may not be in
    // every node's copy yet, or in none, so the mark goes again to a chatter still waiting.
    const auto markEveryRoom = [&] {
        // A set, because nodes of one site list the same rooms and each room needs the mark once
        // per round.
        std::set<std::string> rooms;
        for (const auto& node : m_nodes)
            for (const engine::RoomSummary& room : node->server().rooms().roomList()) rooms.insert(room.ChannelName);
        for (const std::string& room : rooms) live().server().membership().BroadCasetMsg(room, engine::MakePushLine(mark));
    };
    markEveryRoom();
    const bool split = m_nodes.size() > 1;
    std::map<std::string, std::vector<std::string>> out;
    for (auto& [nick, chatter] : m_chatters) {
        PushClient& stream = *chatter.stream;
        // Either way a stream gets about 5 s: one wait of 5 s on a single node, or 1 s and up to
        // four repeats of 1 s on a split site.
        bool marked = stream.waitForMessage(mark, split ? std::chrono::seconds(1) : std::chrono::seconds(5));
        for (int again = 0; split && !marked && !stream.closed() && again < 4; ++again) {
            markEveryRoom();
            marked = stream.waitForMessage(mark, std::chrono::seconds(1));
        }
        // A stream that neither hears the mark nor closes has stalled: whatever it did
        // not hear would pass for "heard nothing".
        if (!marked && !stream.closed()) ADD_FAILURE() << nick << " never heard " << mark;
        // Creates the entry even when nothing was heard, so a silent chatter shows up with an
        // empty list.
        std::vector<std::string>& lines = out[nick];
        const auto& messages = stream.messages();
        // seen also moves past the lines left out. With seen at 3 and then "a", "Nop|Nop" and
        // "mark|2", only "a" is reported and seen ends at 6. Any mark is skipped, as repeats can
        // arrive late.
        for (; chatter.seen < messages.size(); ++chatter.seen) {
            const std::string& m = messages[chatter.seen];
            if (m.rfind("mark|", 0) == 0 || m == "Nop|Nop") continue;
            lines.push_back(m);
        }
    }
    return out;
}

std::string SocketWorld::idOf(const std::string& nick) const { return engine::publicIdOf(tagOf(nick)); }

std::string SocketWorld::withIds(std::string text) const {
    for (const auto& [nick, chatter] : m_chatters) {
        const std::string key = "{" + nick + "}";
        const std::string id = engine::publicIdOf(chatter.tag);
        // The search goes on behind the inserted id, so replaced text is not scanned again. Names
        // in braces that belong to no chatter stay as they are.
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + id.size()))
            text.replace(at, key.size(), id);
    }
    return text;
}

}  // namespace testing_support
