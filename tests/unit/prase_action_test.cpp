/*
 * Checks how a request's action is split, routed and answered. The table tests cover duplicate and
 * near-miss words. The prologue tests call PraseAction with a small table of their own, whose
 * handlers either copy what they were given into globals or throw. The remaining tests send whole
 * requests through a CommandWorld and compare two outputs: the bytes on the request's own
 * connection and the messages on the sender's stream.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "commands/command_context.h"
#include "commands/push_texts.h"
#include "commands/command_table.h"
#include "commands/prase_action.h"
#include "http/responses.h"
#include "support/command_world.h"

namespace {

using testing_support::CommandWorld;
using testing_support::formParams;

void ignore(commands::CommandContext&) {}

// What the last probe saw of its request.
std::vector<std::string> g_words;
std::string g_senderTag;
std::string g_targetTag;
// Copies the values out, since the context is out of the test's reach once PraseAction returns. It
// writes nothing, so any byte on the connection must come from the prologue.
void probe(commands::CommandContext& c) {
    g_words = c.words;
    g_senderTag = c.sender.UserTag;
    g_targetTag = c.target.UserTag;
}
// Writes before it throws, so the test can see what becomes of output already sent.
void fail(commands::CommandContext& c) {
    c.connection.write("partial");
    throw std::runtime_error("boom");
}

// The flag asks for the short header ahead of the handler's output. "/probe" leaves it off, so its
// trace stays empty; "/fail" sets it, so its trace begins with that header.
constexpr commands::CommandRow kProbe[] = {{"/probe", &probe, false}, {"/fail", &fail, true}};

// The check runs while the table is built, across all the lists it is given: "/b" clashes although
// the two rows sit in different lists and differ in their flag. The error has to name the word.
TEST(CommandTable, RefusesAWordRoutedTwice) {
    constexpr commands::CommandRow first[] = {{"/a", &ignore, false}, {"/b", &ignore, false}};
    constexpr commands::CommandRow second[] = {{"/c", &ignore, false}, {"/b", &ignore, true}};
    try {
        commands::CommandTable table{first, second};
        FAIL() << "a duplicate was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("/b"), std::string::npos) << e.what();
    }
    // Names differing only in case are different words.
    constexpr commands::CommandRow cased[] = {{"/B", &ignore, false}};
    // Two words from the first list and "/B" make three.
    EXPECT_EQ(commands::CommandTable({first, cased}).size(), 3u);
}

TEST(CommandTable, RoutesEveryCommandWordExactly) {
    const commands::CommandTable& table = commands::commandTable();
    const char* words[] = {"/msg",    "/register", "/userlist", "/login",    "/getfile",    "/nick",   "/kick",
                           "/ban",    "/unban",    "/listban",  "/topic",    "/lock",       "/unlock", "/op",
                           "/unop",   "/broadcast", "/join",    "/whois",    "/invite",     "/list",   "/channellist",
                           "/filter", "/unfilter", "/filterlist", "/setsysop", "/setop",    "/copyright", "/cr",
                           "/stat",   "/status",   "/ver",      "/version",  "/restart"};
    for (const char* word : words) EXPECT_NE(table.find(word), nullptr) << word;
    // Together with the lookups above, the equal size makes the list complete: a command added to
    // the table but not listed here fails this line.
    EXPECT_EQ(table.size(), std::size(words));
    // Lookup neither folds case, trims blanks nor adds the slash.
    for (const char* word : {"/MSG", "/Msg", "msg", "/msg ", "", "/"}) EXPECT_EQ(table.find(word), nullptr) << word;
    EXPECT_TRUE(table.find("/msg")->shortHeader);
    for (const char* word : {"/register", "/userlist", "/login", "/getfile", "/ver", "/cr", "/stat"})
        EXPECT_FALSE(table.find(word)->shortHeader) << word;
}

TEST(Prologue, SplitsTheActionAndFindsSenderAndTargetInTheNamedRoom) {
    CommandWorld world;
    world.addRoom("lobby");
    world.addRoom("hall");
    world.join("lobby", "ann", "tann");
    world.join("hall", "dan", "tdan");
    // Eve stays a member of the lobby but her stream is dropped, which sets up the "stream gone"
    // row.
    world.join("lobby", "eve", "teve")->drop();
    const commands::CommandTable table{kProbe};

    struct Case {
        const char* name;
        std::string action;
        std::string channel;
        std::string userTag;
        std::string toUserTag;
        std::vector<std::string> words;
        std::string sender;
        std::string target;
    };
    // Blanks are not simply collapsed: after two, "bob" is kept and followed by an empty word;
    // after three, only one empty word is left and "bob" is gone. The sender is looked up by tag
    // and the target by public id, so "tdan" finds no target and "id-ann" no sender. A named
    // channel limits both searches, while an empty one searches all rooms.
    const Case cases[] = {
        {"one word", "/probe", "lobby", "tann", "", {"/probe"}, "tann", ""},
        {"two blanks", "/probe  bob", "lobby", "", "", {"/probe", "bob", ""}, "", ""},
        {"three blanks", "/probe   bob", "lobby", "", "", {"/probe", ""}, "", ""},
        {"trailing blank", "/probe ", "lobby", "", "", {"/probe", ""}, "", ""},
        {"further words kept", "/probe alice pw x", "lobby", "", "", {"/probe", "alice", "pw", "x"}, "", ""},
        {"target in the room", "/probe", "lobby", "tann", "id-dan", {"/probe"}, "tann", ""},
        {"any room when channel is empty", "/probe", "", "tann", "id-dan", {"/probe"}, "tann", "tdan"},
        {"sender in another room", "/probe", "hall", "tann", "id-dan", {"/probe"}, "", "tdan"},
        {"the target is named by public id, never by tag", "/probe", "", "tann", "tdan", {"/probe"}, "tann", ""},
        {"a public id is no sender", "/probe", "", "id-ann", "", {"/probe"}, "", ""},
        {"stream gone", "/probe", "lobby", "teve", "", {"/probe"}, "", ""},
    };
    for (const auto& c : cases) {
        testing_support::RecordingConnection connection;
        commands::PraseAction(world.parts(), table, connection,
                          formParams({{"action", c.action}, {"channel", c.channel}, {"usertag", c.userTag},
                                      {"tousertag", c.toUserTag}}));
        EXPECT_EQ(g_words, c.words) << c.name;
        EXPECT_EQ(g_senderTag, c.sender) << c.name;
        EXPECT_EQ(g_targetTag, c.target) << c.name;
        EXPECT_TRUE(connection.trace().empty()) << c.name;
    }
}

TEST(Prologue, FailingCommandIsReportedAndCostsOnlyItsRequest) {
    CommandWorld world;
    const commands::CommandTable table{kProbe};
    testing_support::RecordingConnection connection;
    commands::PraseAction(world.parts(), table, connection, formParams({{"action", "/fail secret-password"}}));

    // The trace ends with the handler's own bytes, so no error page is added after them.
    EXPECT_EQ(connection.trace(), (std::vector<std::string>{std::string(http::ShortHeader()), "partial"}));
    const auto info = world.view.infoLines();
    // Asserted, not expected, because the next check reads the first element.
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].find(base::utf8ToGbk("PraseAction函数出现错误！时间：")), 0u);
    const std::string log = world.logText("Error.log");
    EXPECT_NE(log.find(base::utf8ToGbk("PraseAction函数最后异常:boom")), std::string::npos) << log;
    // The action can carry a password; it stays out of the log.
    EXPECT_EQ(log.find("secret-password"), std::string::npos);
}

TEST(WrongCommand, FoundSenderIsToldOnTheStreamAndTheRequestGetsNoByte) {
    const std::string page = base::utf8ToGbk("不能够识别的命令！");
    for (const char* word : {"/MSG", "/nosuch", "/KICK", "/Restart", "/JOIN"}) {
        // A new world for each word, so the counts of Ann's messages start from nothing.
        CommandWorld world;
        world.addRoom("lobby");
        auto ann = world.join("lobby", "ann", "tann");

        // The sender is found, so the notice goes to her stream and this connection must stay
        // without a byte.
        auto found = world.run(formParams({{"action", std::string(word) + " bob"}, {"usertag", "tann"}, {"channel", "lobby"}}));
        EXPECT_TRUE(found->trace().empty()) << word;
        EXPECT_EQ(ann->messages(), std::vector<std::string>{commands::kWrongCommand.str()}) << word;

        // With an unknown tag there is no stream to use, so the request itself gets the page,
        // without the short header, and is closed.
        auto stranger = world.run(formParams({{"action", word}, {"usertag", "tnobody"}, {"channel", "lobby"}}));
        EXPECT_NE(stranger->bytes().find(page), std::string::npos) << word;
        EXPECT_EQ(stranger->bytes().find(http::ShortHeader()), std::string::npos) << word;
        EXPECT_FALSE(stranger->isOpen()) << word;
        // Still the one message from the first request: the stranger's mistake does not reach Ann.
        EXPECT_EQ(ann->messages().size(), 1u) << word;
    }
}

TEST(InfoCommands, AnswerTheUnfinishedNoticeTwiceWithoutASender) {
    const std::string notice = base::utf8ToGbk("沃岑警告：此功能系统还未完成");
    for (const char* word : {"/ver", "/version", "/stat", "/status", "/copyright", "/cr"}) {
        CommandWorld world;
        world.addRoom("lobby");
        auto ann = world.join("lobby", "ann", "tann");
        // Sent without a tag and then with Ann's, to show that a known sender changes nothing in
        // the answer.
        for (const char* tag : {"", "tann"}) {
            auto connection = world.run(formParams({{"action", word}, {"usertag", tag}, {"channel", "lobby"}}));
            const auto writes = connection->writes();
            // Asserted because both writes are indexed below: the header is the first, the body
            // the second.
            ASSERT_EQ(writes.size(), 2u) << word;
            EXPECT_EQ(writes[0].find("HTTP/1.1 200 OK\r\nServer:"), 0u) << word;
            EXPECT_EQ(writes[1].find(notice + notice + "</P>"), 0u) << word;
            EXPECT_FALSE(connection->isOpen()) << word;
        }
        // Unlike a wrong command, these answers go to the request alone, even when it carried her
        // tag.
        EXPECT_TRUE(ann->lines().empty()) << word;
    }
}

}  // namespace
