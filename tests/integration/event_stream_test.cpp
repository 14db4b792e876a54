// Event streams over real sockets: opened like push streams, cut by a reset, resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "engine/public_id.h"
#include "net/event_stream.h"
#include "support/event_client.h"
#include "support/socket_world.h"

namespace {

using testing_support::EventClient;
using testing_support::gbk;
using testing_support::LiveServerOptions;
using testing_support::SocketWorld;
using testing_support::streamQuery;

const std::string kLobby = gbk("大厅");

// The default cap of 1 << 20 bytes is far above what the tests write: the longest, 200 lines of
// some 500 bytes, comes to about 100 kB. So only a test that passes a smaller cap can reach it.
LiveServerOptions withGrace(int seconds, std::size_t queueCap = 1 << 20) {
    LiveServerOptions options;
    options.resumeGraceSeconds = seconds;
    options.streamQueueCap = queueCap;
    return options;
}

// bob on a push stream, ann on an event stream, both in the lobby.
struct EventWorld {
    // Bob enters first, so that he hears ann arrive. The checks here are EXPECT, as a fatal ASSERT
    // needs a function returning void and cannot stand in a constructor.
    explicit EventWorld(LiveServerOptions options = withGrace(30)) : w(std::move(options)) {
        EXPECT_TRUE(w.enter("bob", kLobby));
        annTag = w.logIn("ann", kLobby, "");
        ann = connect(std::nullopt);
        // The entry's last event is ann's own arrival line: the tests read her last id after it.
        EXPECT_TRUE(ann->waitForMessage("adduser|ann|"));
        // Bob's copy is awaited too: later counts of what he heard then start with exactly one
        // arrival of ann.
        EXPECT_TRUE(bob().waitForMessage("adduser|ann|"));
    }

    // Opens another stream with the same tag. Without lastId it is a first opening; with one it is
    // a reconnect that names the last event seen. A source address makes the connection come from
    // there.
    std::unique_ptr<EventClient> connect(std::optional<std::uint64_t> lastId, const char* source = nullptr) {
        auto client = std::make_unique<EventClient>(w.live().listenPort(), source);
        client->open(streamQuery(annTag, kLobby, "ann"), lastId);
        return client;
    }

    // Looked up anew on each call. It is null when ann's entry holds no socket or one that is no
    // event stream, so callers that may meet that test it first.
    std::shared_ptr<net::EventStream> annStream() {
        return std::dynamic_pointer_cast<net::EventStream>(w.state().FindUserByTag("", annTag).Socket);
    }
    // The server has seen the cut and keeps the stay.
    bool waitForGrace() {
        // The server notices a reset in its own time, so this polls: 500 rounds of 10 ms, about
        // five seconds, before giving up.
        for (int i = 0; i < 500; ++i) {
            auto stream = annStream();
            if (stream && stream->inGrace()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void say(const std::string& nick, const std::string& text) { w.command(nick, "/msg " + gbk(text.c_str())); }
    testing_support::PushClient& bob() { return w.streamOf("bob"); }
    // Counts what has already arrived and waits for nothing. A count of 0 therefore says something
    // only after a later line has been awaited on the same stream.
    std::size_t bobHeard(const std::string& text) {
        const auto& all = bob().messages();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; }));
    }

    // Declared before ann, so destroyed after her: the client goes first and the server it is
    // connected to last.
    SocketWorld w;
    std::string annTag;
    std::unique_ptr<EventClient> ann;
};

TEST(EventStream, OpensLikeAPushStreamWithNumberedEvents) {
    EventWorld e;
    EXPECT_NE(e.ann->head().find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(e.ann->head().find("Content-Type: text/event-stream; charset=utf-8"), std::string::npos);
    EXPECT_NE(e.ann->head().find("Cache-Control: no-cache"), std::string::npos);
    EXPECT_EQ(e.ann->retry(), 1000);
    e.say("bob", "你好");
    ASSERT_TRUE(e.ann->waitForMessage(gbk("你好")));
    const auto& events = e.ann->events();
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].id, i + 1) << "one counter, from 1";
    const auto messages = e.ann->messages();
    EXPECT_EQ(messages[0].rfind("init|ann|", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("showuserlist|", 0), 0u);
    // data holds the bytes as sent, in UTF-8, while messages() and waitForMessage() work with GBK
    // text; hence the literal without gbk() here.
    EXPECT_EQ(e.ann->events().back().data.find("你好") != std::string::npos, true) << "UTF-8 on the wire";
}

TEST(EventStream, ARefusalIsOneEventAndTheEnd) {
    SocketWorld w;
    const struct {
        const char* name;
        std::string query;
        std::optional<std::uint64_t> lastId;
        const char* reason;
    } cases[] = {
        {"a tag nobody issued", streamQuery("nosuchtagnosuchtagnosuchtag12345", kLobby, "zed"), std::nullopt,
         "login_first|"},
        {"a reconnect for nobody", streamQuery("nosuchtagnosuchtagnosuchtag12345", kLobby, "zed"), 3, "login_first|"},
    };
    for (const auto& c : cases) {
        EventClient client(w.live().listenPort());
        client.open(c.query, c.lastId);
        ASSERT_TRUE(client.waitForClose()) << c.name;
        // Fatal on purpose: the lines below index event 0, which must exist.
        ASSERT_EQ(client.events().size(), 1u) << c.name;
        EXPECT_EQ(client.events()[0].type, "refused") << c.name;
        EXPECT_EQ(client.events()[0].data.rfind(c.reason, 0), 0u) << c.name << ": " << client.events()[0].data;
    }
    // The room's own refusals use the same event.
    w.live().changeRoom(kLobby, [](engine::Channel& room) { room.Locked = true; });
    // The lock does not stop the log-in, which still yields a tag; it is the opening of the stream
    // that is refused.
    const std::string tag = w.logIn("ann", kLobby, "");
    EventClient locked(w.live().listenPort());
    locked.open(streamQuery(tag, kLobby, "ann"));
    ASSERT_TRUE(locked.waitForClose());
    ASSERT_EQ(locked.events().size(), 1u);
    EXPECT_EQ(locked.events()[0].data.rfind("room_locked|", 0), 0u);
}

TEST(EventStream, AReconnectWithinTheGraceGetsEveryMissedLineOnceAndTheRoomHearsNothing) {
    EventWorld e;
    e.say("bob", "before");
    ASSERT_TRUE(e.ann->waitForMessage(gbk("before")));
    // The last line may be lost on a cut connection: the reconnect names the one before it.
    const std::uint64_t seen = *e.ann->lastId() - 1;
    e.ann->reset();
    // The three lines must be said while the stream is known to be cut. Said earlier, they could
    // be written to the old connection and the test would not show that the grace holds them.
    ASSERT_TRUE(e.waitForGrace());
    for (const char* line : {"one", "two", "three"}) e.say("bob", line);

    auto back = e.connect(seen);
    ASSERT_TRUE(back->waitForMessage("three"));
    e.say("bob", "live");
    ASSERT_TRUE(back->waitForMessage("live"));
    std::vector<std::string> talk;
    // Collects the words in order of arrival, one entry for each time they come, so a line lost,
    // doubled or out of place changes the list. The "|" before the word ties the match to the
    // start of a field.
    for (const std::string& m : back->messages())
        for (const char* line : {"before", "one", "two", "three", "live"})
            if (m.find(std::string("|") + line) != std::string::npos) talk.push_back(line);
    EXPECT_EQ(talk, (std::vector<std::string>{"before", "one", "two", "three", "live"}));
    // If ann's last id was 8, she names 7 and the first event back must be 8, the line "before".
    EXPECT_EQ(back->events().front().id, seen + 1) << "ids go on from where the page was";
    EXPECT_FALSE(e.annStream()->inGrace());

    const std::string annId = engine::publicIdOf(e.annTag);
    // Bob's stream is in order, so once he has "live" a departure of ann during the cut would
    // already be among his messages.
    ASSERT_TRUE(e.bob().waitForMessage("live"));
    EXPECT_EQ(e.bobHeard("userleft|" + annId), 0u);
    EXPECT_EQ(e.bobHeard("adduser|ann|"), 1u) << "only the first entry";
}

TEST(EventStream, AReconnectFromAnotherAddressIsRefusedAndTheStayWaitsOn) {
    EventWorld e;
    const std::uint64_t seen = *e.ann->lastId();
    e.ann->reset();
    ASSERT_TRUE(e.waitForGrace());
    // The tag and the id are both right; only the source address differs, and the answer is the
    // same login_first as for an unknown tag.
    auto other = e.connect(seen, "127.0.0.2");
    ASSERT_TRUE(other->waitForClose());
    ASSERT_EQ(other->events().size(), 1u);
    EXPECT_EQ(other->events()[0].data.rfind("login_first|", 0), 0u);
    // The refused attempt neither used up nor ended the grace: the reconnect below from the first
    // address still succeeds.
    EXPECT_TRUE(e.annStream()->inGrace());
    auto back = e.connect(seen);
    // No wait is needed before this: the line reaches ann live if she is already back, or from the
    // held events if she is not.
    e.say("bob", "still");
    EXPECT_TRUE(back->waitForMessage("still"));
}

TEST(EventStream, ALostPlaceGetsAFreshStartAndOneNotice) {
    EventWorld e;
    const std::uint64_t last = *e.ann->lastId();
    e.ann->reset();
    ASSERT_TRUE(e.waitForGrace());
    // An id the server never sent stands for any the server no longer holds.
    auto back = e.connect(last + 50);
    ASSERT_TRUE(back->waitForEvents(3));
    const auto messages = back->messages();
    EXPECT_EQ(messages[0].rfind("init|ann|", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1].rfind("showuserlist|", 0), 0u);
    EXPECT_EQ(messages[2].rfind("system|", 0), 0u);
    // A fresh start does not restart the counter: after last = 5 the new init is event 6, although
    // the page named 55.
    EXPECT_EQ(back->events()[0].id, last + 1);
}

TEST(EventStream, OnlyTheLastStretchOfWrittenEventsIsKeptForAReconnect) {
    EventWorld e;
    const std::string line(500, 'y');
    for (int i = 0; i < 200; ++i) e.say("bob", line + std::to_string(i));
    // Only the final line ends in y199, so all 200 have reached ann before the cut.
    ASSERT_TRUE(e.ann->waitForMessage(line + "199"));
    const std::uint64_t last = *e.ann->lastId();
    e.ann->reset();
    ASSERT_TRUE(e.waitForGrace());
    // The first lines are long written and acknowledged: not held any more.
    auto back = e.connect(2);
    ASSERT_TRUE(back->waitForEvents(3));
    EXPECT_EQ(back->messages()[0].rfind("init|ann|", 0), 0u);
    // A replay would begin with event 3. The next unused id, together with init, shows a fresh
    // start.
    EXPECT_EQ(back->events()[0].id, last + 1);
}

TEST(EventStream, PastTheGraceOrTheCapTheChatterLeavesOnce) {
    {
        EventWorld e(withGrace(1));
        const std::string annId = engine::publicIdOf(e.annTag);
        const std::uint64_t seen = *e.ann->lastId();
        e.ann->reset();
        // The wait is longer than the one second of grace, which has to run out first.
        ASSERT_TRUE(e.bob().waitForMessage("userleft|" + annId, std::chrono::seconds(5)));
        auto late = e.connect(seen);
        ASSERT_TRUE(late->waitForClose());
        ASSERT_EQ(late->events().size(), 1u);
        EXPECT_EQ(late->events()[0].type, "refused");
        e.say("bob", "after");
        // "after" serves as a marker: a second departure sent before it would be counted below.
        ASSERT_TRUE(e.bob().waitForMessage("after"));
        EXPECT_EQ(e.bobHeard("userleft|" + annId), 1u);
    }
    {
        // With 30 seconds of grace, only the cap of 8192 bytes can end the stay within this block.
        EventWorld e(withGrace(30, 8192));
        const std::string annId = engine::publicIdOf(e.annTag);
        e.ann->reset();
        ASSERT_TRUE(e.waitForGrace());
        const std::string line(600, 'x');
        // Fourteen lines of 600 bytes make 8400, already past the cap, so 20 rounds leave room to
        // spare. The loop stops at the first departure.
        for (int i = 0; i < 20 && e.bobHeard("userleft|" + annId) == 0; ++i) {
            e.say("bob", line);
            e.bob().waitForMessage("userleft|" + annId, std::chrono::milliseconds(50));
        }
        EXPECT_EQ(e.bobHeard("userleft|" + annId), 1u) << "the cap ends the stay during the grace";
    }
    {
        // There is no waitForGrace here: with zero seconds the stay ends on the cut.
        EventWorld e(withGrace(0));
        const std::string annId = engine::publicIdOf(e.annTag);
        e.ann->reset();
        EXPECT_TRUE(e.bob().waitForMessage("userleft|" + annId)) << "no grace: it leaves at once";
    }
}

TEST(EventStream, AKickEndsTheStayWithoutAGrace) {
    EventWorld e;
    // Bob needs operator rights in the lobby, or his /kick would not count.
    ASSERT_TRUE(e.w.live().state().grantOperator(kLobby, e.w.tagOf("bob")));
    e.w.command("bob", "/kick ann");
    const std::string annId = engine::publicIdOf(e.annTag);
    ASSERT_TRUE(e.ann->waitForClose());
    EXPECT_TRUE(e.ann->waitForMessage("kick|") || !e.ann->messages().empty());
    ASSERT_TRUE(e.bob().waitForMessage("userleft|" + annId));
    // The default grace of 30 seconds has not passed and the id is right, so the refusal comes
    // from the kick alone.
    auto back = e.connect(*e.ann->lastId());
    ASSERT_TRUE(back->waitForClose());
    EXPECT_EQ(back->events().at(0).type, "refused");
}

}  // namespace
