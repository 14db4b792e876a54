// A chatter's usertag is its key for every command, so it must reach nobody else: the
// lines that show a chatter to others carry its public id, and a public id opens nothing.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/public_id.h"
#include "support/socket_world.h"

namespace {

using testing_support::gbk;
using testing_support::SocketWorld;

const std::string kLobby = gbk("大厅");

testing_support::LiveServerOptions sysOpsFromTheChat() {
    testing_support::LiveServerOptions options;
    options.configure = [](store::ChatServerCfg& cfg) {
        cfg.AllowCreateSysOp = true;
        cfg.AllowCreateChannel = true;
    };
    return options;
}

// lobby: root (a verified system operator), bob and eve (guests); eve registered later.
void populate(SocketWorld& w) {
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    ASSERT_TRUE(w.enter("bob", kLobby));
    ASSERT_TRUE(w.enter("eve", kLobby));
    ASSERT_TRUE(w.live().database().AddUser("eve", "pw-eve", "127.0.0.1"));
    w.heard();
}

// Every command word, with the arguments that would do harm in the wrong hands.
const char* const kActions[] = {
    "/msg hi",         "/kick bob",     "/ban bob",        "/unban all",     "/listban",   "/topic taken",
    "/lock",           "/unlock",       "/op bob",         "/unop bob",      "/broadcast hi", "/setsysop eve",
    "/setop eve",      "/restart root", "/nick rooted",    "/join elsewhere", "/whois bob", "/invite bob",
    "/list",           "/channellist",  "/filter",         "/unfilter",      "/filterlist", "/userlist " "\xb4\xf3\xcc\xfc",
    "/ver",            "/nosuchcommand",
};

TEST(PublicIds, AnotherChattersPublicIdAsUsertagIsRefusedAsAnUnknownSender) {
    SocketWorld w(sysOpsFromTheChat());
    populate(w);
    const std::string rootId = w.idOf("root");
    // A made-up tag of the same shape: what an unknown sender is answered.
    const std::string unknown(32, 'b');
    for (const char* action : kActions) {
        auto asked = [&](const std::string& usertag) {
            return w.post({{"action", action}, {"usertag", usertag}, {"channel", kLobby}, {"tousertag", w.idOf("bob")}});
        };
        EXPECT_EQ(asked(rootId), asked(unknown)) << action;
        for (const auto& [nick, lines] : w.heard()) EXPECT_TRUE(lines.empty()) << action << ": " << nick << " heard "
                                                                                << (lines.empty() ? "" : lines[0]);
    }
    EXPECT_FALSE(w.live().database().IsSystemOp("eve"));
    EXPECT_FALSE(w.state().FindUserByName(kLobby, "bob").UserTag.empty()) << "bob was not kicked";
    EXPECT_EQ(w.state().FindUserByName(kLobby, "root").NickName, "root");
    EXPECT_FALSE(w.state().roomSummary(kLobby)->Locked);
}

TEST(PublicIds, AUsertagNamesNoAddressee) {
    SocketWorld w(sysOpsFromTheChat());
    populate(w);
    // A whisper to bob's tag (as if learnt some other way) does not reach bob.
    w.post({{"action", "/msg secret"}, {"usertag", w.tagOf("eve")}, {"channel", kLobby}, {"tousertag", w.tagOf("bob")},
            {"whisper", "yes"}});
    auto heard = w.heard();
    EXPECT_TRUE(heard["bob"].empty());
    ASSERT_EQ(heard["eve"].size(), 1u);
    EXPECT_EQ(heard["eve"][0], testing_support::systemNotice("您说话的对象已经不在聊天室！"));
    // By the id the lists show, it does.
    w.post({{"action", "/msg secret"}, {"usertag", w.tagOf("eve")}, {"channel", kLobby}, {"tousertag", w.idOf("bob")},
            {"whisper", "yes"}});
    heard = w.heard();
    ASSERT_EQ(heard["bob"].size(), 1u);
    EXPECT_EQ(heard["bob"][0].rfind("toyou|" + w.idOf("eve") + "|eve|secret", 0), 0u) << heard["bob"][0];
}

// Whatever happens in a room, the bytes any chatter's stream carries, and the answers
// anybody gets without a log-in, hold no usertag: neither another's nor the own.
TEST(PublicIds, NoLineAnyChatterOrAnAnonymousAskerGetsHoldsAUsertag) {
    SocketWorld w(sysOpsFromTheChat());
    populate(w);
    ASSERT_TRUE(w.enter("cat", kLobby));
    const std::string bob = w.idOf("bob");
    for (const auto& [action, to] : std::vector<std::pair<std::string, std::string>>{
             {"/msg hello", ""}, {"/msg to-bob", bob}, {"/filter", bob}, {"/filterlist", ""}, {"/unfilter", bob}}) {
        w.post({{"action", action}, {"usertag", w.tagOf("cat")}, {"channel", kLobby}, {"tousertag", to}});
    }
    w.post({{"action", "/msg psst"}, {"usertag", w.tagOf("cat")}, {"channel", kLobby}, {"tousertag", bob},
            {"whisper", "yes"}});
    w.command("root", "/op bob");
    w.command("root", "/unop bob");
    w.command("bob", "/nick bobby");
    w.command("eve", "/join " + gbk("别处"));
    w.command("root", "/whois cat");
    w.command("root", "/list");
    w.heard();

    std::vector<std::string> tags;
    for (const char* nick : {"root", "bob", "eve", "cat"}) tags.push_back(w.tagOf(nick));
    std::map<std::string, std::string> seen;
    for (const char* nick : {"root", "bob", "eve", "cat"}) seen[std::string("stream of ") + nick] = w.streamOf(nick).bytes();
    seen["/userlist"] = w.post({{"action", "/userlist " + kLobby}});
    seen["/channellist"] = w.post({{"action", "/channellist"}});
    seen["/whois"] = w.post({{"action", "/whois cat"}});
    for (const auto& [where, bytes] : seen)
        for (const std::string& tag : tags) EXPECT_EQ(bytes.find(tag), std::string::npos) << where << " holds " << tag;

    // The ids are there instead, in the places the tags stood.
    EXPECT_NE(seen["/userlist"].find("|cat|" + w.idOf("cat") + "|"), std::string::npos) << seen["/userlist"];
    EXPECT_NE(seen["stream of root"].find("changename|" + bob + "|bobby|"), std::string::npos);
}

TEST(PublicIds, TheChatPageLearnsItsOwnIdAndTheIdIsNoTag) {
    SocketWorld w;
    const std::string page = w.post({{"action", "/login"}, {"user", "ann"}, {"password", ""}, {"channel", kLobby}});
    std::smatch tag, id;
    ASSERT_TRUE(std::regex_search(page, tag, std::regex("var usertag=\"([b-y1-8]{32})\";")));
    ASSERT_TRUE(std::regex_search(page, id, std::regex("var userid=\"([b-y1-8]{32})\";")));
    EXPECT_EQ(id[1].str(), engine::publicIdOf(tag[1].str()));
    EXPECT_NE(id[1].str(), tag[1].str());
}

}  // namespace
