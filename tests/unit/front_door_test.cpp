#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "commands/push_texts.h"
#include "commands/front_door.h"
#include "commands/prase_action.h"
#include "http/responses.h"
#include "http/templates.h"
#include "engine/public_id.h"
#include "support/command_world.h"

namespace {

using testing_support::CommandWorld;
using testing_support::formParams;

std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }

// The message of an error page: its second write, without the page end.
std::string pageMessage(const testing_support::RecordingConnection& connection) {
    const auto writes = connection.writes();
    if (writes.size() != 2) return "<not an error page>";
    return writes[1].substr(0, writes[1].find("</P></TD>"));
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct FailingInsert : testing_support::FakeDatabase {
    bool AddUser(const std::string&, const std::string&, const std::string&) override { return false; }
};

TEST(Register, AnswersAndTheUsersItAdds) {
    const std::string empty = gbk("<script language=javascript>alert(\"用户名称和密码不能为空！\");history.back(1);</script>");
    auto registered = [](const std::string& escapedName) {
        return gbk("<script language=javascript>alert(\"成功注册用户：") + escapedName +
               gbk("！\");window.location.href=\"/\";</script>");
    };
    struct Case {
        const char* name;
        std::string action;
        std::string page;
        std::string addedUser;  // empty: none
    };
    const Case cases[] = {
        {"name only", "/register alice", empty, ""},
        {"command word only", "/register", empty, ""},
        {"empty password", "/register alice ", empty, ""},
        {"quote in the name", "/register al\"ice pw", empty, ""},
        {"script in the name", "/register <script>x pw", empty, ""},
        {"name and password", "/register alice pw", registered("alice"), "alice"},
        {"backslash escaped in the answer", "/register bob\\ pw", registered("bob\\\\"), "bob\\"},
        {"trail byte equal to a backslash kept whole", "/register \x81\x5C pw", registered("\x81\x5C"), "\x81\x5C"},
    };
    for (const auto& c : cases) {
        CommandWorld world;
        auto connection = world.run(formParams({{"action", c.action}}), "10.9.8.7");
        EXPECT_EQ(pageMessage(*connection), c.page) << c.name;
        EXPECT_FALSE(connection->isOpen()) << c.name;
        if (c.addedUser.empty()) {
            EXPECT_TRUE(world.db.users.empty()) << c.name;
        } else {
            ASSERT_EQ(world.db.users.count(c.addedUser), 1u) << c.name;
            EXPECT_EQ(world.db.users[c.addedUser].password, "pw") << c.name;
            EXPECT_EQ(world.db.users[c.addedUser].ip, "10.9.8.7") << c.name;
        }
    }
}

TEST(Register, SecondRegistrationOfANameIsRefusedWithTheName) {
    CommandWorld world;
    world.run(formParams({{"action", "/register alice pw"}}));
    auto again = world.run(formParams({{"action", "/register alice other"}}));
    EXPECT_EQ(pageMessage(*again), gbk("<script language=javascript>alert(\"此用户名称:alice"
                                       "已经被注册，请选择其他的用户名称！\");history.back(1);</script>"));
    EXPECT_EQ(world.db.users["alice"].password, "pw");
}

TEST(Register, FailedInsertGetsTheFailureScript) {
    FailingInsert db;
    CommandWorld world;
    commands::ServerParts parts{world.state, world.membership, db, world.view};
    testing_support::RecordingConnection connection;
    commands::PraseAction(parts, connection, formParams({{"action", "/register alice pw"}}));
    EXPECT_EQ(pageMessage(connection), gbk("<script language=javascript>alert(\"注册失败\");history.back(1);</script>"));
}

// Storing a password costs a hash: an address past its budget is refused before it.
TEST(Register, AnAddressPastItsPasswordBudgetIsRefused) {
    CommandWorld world;
    engine::PasswordBudget budget({.perSecond = 0.001, .burst = 2, .inFlight = 10});
    commands::ServerParts parts = world.parts();
    parts.passwordBudget = &budget;
    std::vector<std::string> answers;
    for (const char* name : {"ann", "bob", "cid"}) {
        testing_support::RecordingConnection connection("10.1.1.1");
        commands::PraseAction(parts, connection, formParams({{"action", std::string("/register ") + name + " pw"}}));
        answers.push_back(pageMessage(connection));
    }
    EXPECT_EQ(answers[2], gbk("<script language=javascript>alert(\"登录尝试过于频繁，请稍后再试！\");history.back(1);</script>"));
    EXPECT_EQ(world.db.users.count("cid"), 0u);
    EXPECT_EQ(world.db.users.count("bob"), 1u);
}

TEST(UserList, PassesTheRoomsListToThePageScript) {
    CommandWorld world;
    world.addRoom("lobby");
    world.join("lobby", "ann", "tann", true);
    world.join("lobby", "bob", "tbob");

    auto connection = world.run(formParams({{"action", "/userlist lobby"}}));
    EXPECT_EQ(pageMessage(*connection),
              "<script language=javascript>top.praseaction('showuserlist|ann|id-ann|male|no|yes|bob|id-bob|male|no|no');"
              "</script>");
    EXPECT_FALSE(connection->isOpen());

    auto unknown = world.run(formParams({{"action", "/userlist nowhere"}}));
    EXPECT_EQ(pageMessage(*unknown), "<script language=javascript>top.praseaction('showuserlist');</script>");

    auto noRoom = world.run(formParams({{"action", "/userlist"}}));
    EXPECT_EQ(pageMessage(*noRoom), gbk("<script language=javascript>alert(\"用户列表时房间名称不能为空！\");</script>"));
}

struct LoginFixture : ::testing::Test {
    CommandWorld world;
    const std::string page = "<html><script>\r\n//[*initinfo]\r\nstart();</script></html>\r\n";

    std::unique_ptr<testing_support::RecordingConnection> login(const std::string& user, const std::string& sex = "girl") {
        return world.run(formParams({{"action", "/login"}, {"user", user}, {"password", "pw"}, {"channel", "lobby"},
                                     {"sex", sex}}));
    }
    // A chat page goes in one write, the header first; what follows the header.
    static std::string pageBody(const testing_support::RecordingConnection& connection) {
        const std::string bytes = connection.bytes();
        const std::string header = http::MakeHeader("text/html", "");
        return bytes.rfind(header, 0) == 0 ? bytes.substr(header.size()) : "<no chat page header>";
    }

    // The usertag of the variable block of a chat page.
    static std::string tagOf(const std::string& body) {
        const std::string head = "var usertag=\"";
        const auto at = body.find(head);
        return at == std::string::npos ? std::string() : body.substr(at + head.size(), 32);
    }
};

TEST_F(LoginFixture, SendsTheChatPageWithTheVariablesAtTheMarker) {
    world.writeTemplate("index.htm", page);
    auto connection = login("alice");
    EXPECT_EQ(connection->writes().size(), 1u);
    const std::string body = pageBody(*connection);
    const std::string tag = tagOf(body);
    EXPECT_EQ(body, "<html><script>\r" + commands::initInfoBlock(tag, "alice", "", "lobby", "girl", 8010) +
                             "\rstart();</script></html>\r");
    EXPECT_FALSE(connection->isOpen());
}

TEST_F(LoginFixture, VariableBlockLayout) {
    EXPECT_EQ(commands::initInfoBlock("T", "u", "p", "c", "s", 8010),
              "var usertag=\"T\";\rvar user=\"u\";\rvar password=\"p\";\rvar channel=\"c\";\rvar sex=\"s\";\r\r"
              "var port=\"8010\";\rvar userid=\"" + engine::publicIdOf("T") + "\";\r");
}

TEST_F(LoginFixture, TwoLogInsGetDifferentTagsAndBothArePending) {
    world.writeTemplate("index.htm", page);
    const std::string first = tagOf(login("alice")->bytes());
    const std::string second = tagOf(login("bob")->bytes());
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    const std::vector<std::string> pending = world.state.pendingTags();
    EXPECT_EQ(std::set<std::string>(pending.begin(), pending.end()),
              (std::set<std::string>{first, second}));
}

TEST_F(LoginFixture, HostileValuesCannotEndTheStringOrTheScript) {
    world.writeTemplate("index.htm", page);
    struct Case {
        const char* name;
        std::string user;
        std::string written;
    };
    const Case cases[] = {
        {"quote", "a\";alert(1);//", "a\\\";alert(1);//"},
        {"script end tag", "</script><script>alert(1)</script>", "\\x3C/script>\\x3Cscript>alert(1)\\x3C/script>"},
        {"backslash before the closing quote", "a\\", "a\\\\"},
        {"line break", "a\r\nalert(1)", "a\\r\\nalert(1)"},
        {"trail byte equal to a backslash", "\x81\x5C", "\x81\x5C"},
    };
    for (const auto& c : cases) {
        const std::string body = pageBody(*login(c.user, "x\"</script>"));
        EXPECT_NE(body.find("var user=\"" + c.written + "\";\r"), std::string::npos) << c.name;
        EXPECT_NE(body.find("var sex=\"x\\\"\\x3C/script>\";\r"), std::string::npos) << c.name;
        EXPECT_EQ(count(body, "</script>"), 1u) << c.name;
        EXPECT_EQ(count(body, "<script"), 1u) << c.name;
    }
}

TEST_F(LoginFixture, PageWithoutTheMarkerIsSentUnchanged) {
    const std::string plain = "<html><body>no marker here</body></html>\r\n";
    world.writeTemplate("index.htm", plain);
    auto connection = login("alice");
    EXPECT_EQ(pageBody(*connection), http::LoadTemplate(world.html.path(), "index.htm"));
    EXPECT_EQ(world.state.pendingTags().size(), 1u);
}

TEST_F(LoginFixture, MissingChatPageIsAnswered) {
    auto connection = login("alice");
    EXPECT_EQ(pageMessage(*connection), gbk("没有默认主页文件:index.htm"));
    EXPECT_FALSE(connection->isOpen());
}

TEST_F(LoginFixture, FullServerRefusesAndIssuesNoTag) {
    world.writeTemplate("index.htm", page);
    world.state.setMaxOnlineOverride(2);
    world.state.setHomePage("http://example.test/\"x");
    world.addRoom("lobby");
    world.join("lobby", "ann", "tann");
    auto bob = world.join("lobby", "bob", "tbob");

    auto refused = login("carol");
    EXPECT_EQ(pageMessage(*refused),
              gbk("<script language=\"javascript\">alert(\"系统已经达到最大人数！\\n\\n请稍候登录！\");top.close();"
                  "top.location.href=\"http://example.test/\\\"x\";</script>"));
    EXPECT_TRUE(world.state.pendingTags().empty());

    bob->close();  // one stream fewer: room again
    EXPECT_EQ(tagOf(login("carol")->bytes()).size(), 32u);
    EXPECT_EQ(world.state.pendingTags().size(), 1u);
}

// /login checks the password of a registered name once and binds only the outcome to
// the tag; a wrong one is no refusal (the stream enters under a guest name).
TEST_F(LoginFixture, TheTagCarriesWhetherThePasswordWasRight) {
    world.writeTemplate("index.htm", page);
    world.db.users["alice"].password = "pw";
    world.db.users["bob"].password = "other";
    struct Case {
        const char* name;
        std::string user;
        bool verified;
    };
    const Case cases[] = {
        {"right password", "alice", true},
        {"right password, blanks around the name", " alice ", true},
        {"wrong password", "bob", false},
        {"name not registered", "carol", false},
    };
    for (const Case& c : cases) {
        const std::string body = login(c.user)->bytes();
        EXPECT_NE(body.find("var password=\"\";"), std::string::npos) << c.name;
        // The tag is bound to the address of the /login request (the world's default).
        const auto pending = world.state.takePendingTag(tagOf(body), "10.1.2.3");
        ASSERT_TRUE(pending) << c.name;
        EXPECT_EQ(pending->verified, c.verified) << c.name;
    }
}

// Past the address's budget /login answers at once, without a hash, and issues no tag.
TEST_F(LoginFixture, AnAddressPastItsPasswordBudgetIsRefusedWithoutATag) {
    world.writeTemplate("index.htm", page);
    world.db.users["alice"].password = "pw";
    engine::PasswordBudget budget({.perSecond = 0.001, .burst = 2, .inFlight = 10});
    commands::ServerParts parts = world.parts();
    parts.passwordBudget = &budget;
    std::vector<std::string> answers;
    std::string refusal;
    for (int i = 0; i < 3; ++i) {
        testing_support::RecordingConnection connection("10.1.1.1");
        commands::PraseAction(parts, connection,
                              formParams({{"action", "/login"}, {"user", "alice"}, {"password", "pw"}, {"channel", ""},
                                          {"sex", ""}}));
        answers.push_back(connection.bytes());
        refusal = pageMessage(connection);
    }
    EXPECT_EQ(tagOf(answers[1]).size(), 32u);
    EXPECT_EQ(tagOf(answers[2]), "");
    EXPECT_EQ(refusal,
              gbk("<script language=javascript>alert(\"登录尝试过于频繁，请稍后再试！\");history.back(1);</script>"));
    EXPECT_EQ(world.state.pendingTags().size(), 2u);
    // Without a password there is nothing to hash: the budget does not apply.
    testing_support::RecordingConnection guest("10.1.1.1");
    commands::PraseAction(parts, guest, formParams({{"action", "/login"}, {"user", "alice"}, {"password", ""}}));
    EXPECT_EQ(tagOf(guest.bytes()).size(), 32u);
}

}  // namespace
