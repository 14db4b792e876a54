// The administration operations of rooms, users and operators, alike on SQLite and PostgreSQL.
#include <functional>

#include "database_fixture.h"
#include "store/admin_ops.h"

namespace database_test {
namespace {

using store::AdminResult;

constexpr long long kMaxRoomUsers = 1000;

class AdminOpsTest : public DataModuleTest {
protected:
    void SetUp() override {
        DataModuleTest::SetUp();
        if (m_db) m_ops.emplace(*m_db);
    }

    std::optional<store::RoomRecord> room(const char* utf8Name) { return m_ops->room(gbk(utf8Name)); }
    // What the dialog's boxes hold for a room, with one change made by the step.
    store::RoomEdit editOf(const char* utf8Name, const std::function<void(store::RoomEdit&)>& change) {
        store::RoomEdit edit;
        if (const auto r = room(utf8Name)) edit = {r->name, r->owner, r->oplist, r->topic, std::to_string(r->maxUsers)};
        change(edit);
        return edit;
    }
    std::vector<std::string> roomNames() { return m_ops->roomNames().value_or(std::vector<std::string>{"(failed)"}); }

    std::optional<store::AdminOps> m_ops;
};

TEST_P(AdminOpsTest, RoomsAreAddedChangedAndDeletedAsTheDialogAsks) {
    struct Step {
        const char* what;
        std::function<AdminResult()> run;
        AdminResult expected;
        std::function<void()> check;
    };
    const auto add = [this](const char* name, const char* ops) {
        return [this, name, ops] { return m_ops->addRoom(gbk(name), gbk("主题"), gbk(ops), kMaxRoomUsers); };
    };
    const auto oplistOf = [this](const char* name) { return room(name) ? room(name)->oplist : "(no room)"; };
    const auto change = [this](const char* picked, std::function<void(store::RoomEdit&)> how) {
        return [this, picked, how] { return m_ops->changeRoom(gbk(picked), editOf(picked, how), kMaxRoomUsers); };
    };
    const Step steps[] = {
        {"add", add("聊天室", "ann#bob#"), AdminResult::Done,
         [&] {
             const auto r = room("聊天室");
             ASSERT_TRUE(r);
             EXPECT_EQ(r->owner, gbk("系统管理员"));
             EXPECT_EQ(r->maxUsers, kMaxRoomUsers);
             EXPECT_EQ(r->permissions, store::RoomPermissions{});  // all allowed
             EXPECT_FALSE(r->created.empty());
         }},
        {"duplicate add", add("聊天室", "x#"), AdminResult::Duplicate,
         [&] { EXPECT_EQ(oplistOf("聊天室"), "ann#bob#"); }},
        {"a#b from the add tab", add("r1", "a#b"), AdminResult::Done, [&] { EXPECT_EQ(oplistOf("r1"), "a#b#"); }},
        // The server would cut a longer name at its start, and the room would lose its row.
        {"a name of 255 bytes", [this] { return m_ops->addRoom(std::string(255, 'r'), "t", "", kMaxRoomUsers); },
         AdminResult::TooLong, [&] { EXPECT_FALSE(m_ops->room(std::string(255, 'r'))); }},
        {"renamed to 255 bytes", change("r1", [](store::RoomEdit& e) { e.name = std::string(255, 'r'); }),
         AdminResult::TooLong, [&] { EXPECT_TRUE(room("r1")); }},
        {"a alone", add("r2", "a"), AdminResult::Done, [&] { EXPECT_EQ(oplistOf("r2"), "a#"); }},
        {"a|b", add("r3", "a|b"), AdminResult::Done, [&] { EXPECT_EQ(oplistOf("r3"), "a#b#"); }},
        {"a trail byte | is part of its character", add("r4", "亅"), AdminResult::Done,
         [&] { EXPECT_EQ(oplistOf("r4"), gbk("亅") + "#"); }},
        {"name the entry rules refuse", add("a<b", "x#"), AdminResult::BadName,
         [&] { EXPECT_FALSE(room("a<b")); }},
        {"name with a quote", add("o'neil", "x#"), AdminResult::BadName, [] {}},
        {"no topic", [this] { return m_ops->addRoom(gbk("r5"), "", "a#", kMaxRoomUsers); }, AdminResult::Empty,
         [&] { EXPECT_FALSE(room("r5")); }},
        {"% and full-width quotes kept", add("100%“房”_", "x#"), AdminResult::Done,
         [&] {
             ASSERT_TRUE(room("100%“房”_"));
             EXPECT_FALSE(room("100"));
             EXPECT_FALSE(room("1000“房”_"));
         }},
        {"operators changed", change("r1", [](auto& e) { e.oplist = "x|y"; }), AdminResult::Done,
         [&] { EXPECT_EQ(oplistOf("r1"), "x#y#"); }},
        {"maximum equal to MaxRoomUsers", change("r1", [](auto& e) { e.maxUsers = "1000"; }), AdminResult::Done,
         [&] { EXPECT_EQ(room("r1")->maxUsers, 1000); }},
        {"one more", change("r1", [](auto& e) { e.maxUsers = "1001"; }), AdminResult::TooMany,
         [&] { EXPECT_EQ(room("r1")->maxUsers, 1000); }},
        {"negative stored as typed", change("r1", [](auto& e) { e.maxUsers = "-3"; }), AdminResult::Done,
         [&] { EXPECT_EQ(room("r1")->maxUsers, -3); }},
        {"not a number", change("r1", [](auto& e) { e.maxUsers = "12a"; }), AdminResult::NotANumber, [] {}},
        {"empty topic", change("r1", [](auto& e) { e.topic.clear(); }), AdminResult::Empty, [] {}},
        {"topic with quotes and %", change("r1", [](auto& e) { e.topic = "it's \"50%\" -- ;"; }), AdminResult::Done,
         [&] { EXPECT_EQ(room("r1")->topic, "it's \"50%\" -- ;"); }},
        {"rename", change("r2", [](auto& e) { e.name = gbk("新名"); }), AdminResult::Done,
         [&] {
             EXPECT_FALSE(room("r2"));
             ASSERT_TRUE(room("新名"));
             EXPECT_EQ(room("新名")->oplist, "a#");
         }},
        {"rename onto another room", change("新名", [](auto& e) { e.name = "r3"; }), AdminResult::Duplicate,
         [&] { EXPECT_TRUE(room("新名")); }},
        {"rename to a refused name", change("新名", [](auto& e) { e.name = "a|b"; }), AdminResult::BadName, [] {}},
        {"change of a room that is gone", [this] { return m_ops->changeRoom("gone", {"gone", "o", "a#", "t", "5"}, kMaxRoomUsers); },
         AdminResult::NotFound, [] {}},
        {"permissions",
         [this] {
             store::RoomPermissions p;
             p.PmtKick = false;
             p.PmtGuestSay = false;
             return m_ops->setPermissions("r3", p);
         },
         AdminResult::Done,
         [&] {
             store::RoomPermissions expected;
             expected.PmtKick = false;
             expected.PmtGuestSay = false;
             EXPECT_EQ(room("r3")->permissions, expected);
             EXPECT_EQ(room("r1")->permissions, store::RoomPermissions{});
         }},
        {"permissions of no room", [this] { return m_ops->setPermissions("gone", {}); }, AdminResult::NotFound, [] {}},
        // The dialog deletes the name its box shows, which may have been edited.
        {"delete the edited name", [this] { return m_ops->deleteRoom("r4x"); }, AdminResult::NotFound,
         [&] { EXPECT_TRUE(room("r4")); }},
        {"delete", [this] { return m_ops->deleteRoom(gbk("新名")); }, AdminResult::Done,
         [&] { EXPECT_FALSE(room("新名")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.run(), step.expected);
        step.check();
    }
    EXPECT_EQ(roomNames(), (std::vector<std::string>{gbk("聊天室"), "r1", "r3", "r4",
                                                     gbk("100%“房”_")}));
}

TEST_P(AdminOpsTest, UsersAndOperatorsAreKeptWithHashedPasswords) {
    const std::string name = gbk("100%_小明");
    ASSERT_EQ(m_ops->addUser(name, "it's \"pw\"", false), AdminResult::Done);
    ASSERT_EQ(m_ops->addUser("ann", "annpw", true), AdminResult::Done);
    EXPECT_EQ(m_ops->addUser("ann", "other", false), AdminResult::Duplicate);
    EXPECT_EQ(m_ops->addUser("a>b", "pw", false), AdminResult::BadName);
    EXPECT_EQ(m_ops->addUser("bob", "", false), AdminResult::Empty);
    // The pages' 20 characters; a look-alike of a user would pass for that user.
    EXPECT_EQ(m_ops->addUser(std::string(21, 'u'), "pw", false), AdminResult::TooLong);
    EXPECT_EQ(m_ops->addUser("ANN", "pw", false), AdminResult::Duplicate);
    EXPECT_EQ(m_ops->addUser(gbk("ａｎｎ"), "pw", false), AdminResult::Duplicate);

    const auto pwd = cell("SELECT pwd FROM userdata WHERE nickname = :n", {name});
    ASSERT_TRUE(pwd);
    EXPECT_EQ(pwd->rfind("$argon2id$", 0), 0u) << *pwd;
    EXPECT_TRUE(m_db->CheckPassword(name, "it's \"pw\""));
    EXPECT_FALSE(m_db->CheckPassword("100%", "it's \"pw\""));
    EXPECT_TRUE(m_db->CheckPassword("ann", "annpw"));
    EXPECT_FALSE(m_db->CheckPassword("ann", "other"));
    EXPECT_TRUE(m_db->IsSystemOp("ann"));
    EXPECT_FALSE(m_db->IsSystemOp(name));

    EXPECT_EQ(m_ops->setPassword(name, "new one"), AdminResult::Done);
    EXPECT_TRUE(m_db->CheckPassword(name, "new one"));
    EXPECT_FALSE(m_db->CheckPassword(name, "it's \"pw\""));
    EXPECT_EQ(cell("SELECT pwd FROM userdata WHERE nickname = :n", {name})->rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(m_ops->setPassword("nobody", "x"), AdminResult::NotFound);
    EXPECT_EQ(m_ops->setPassword(name, ""), AdminResult::Empty);

    m_db->RecordEntry("ann", "10.1.2.3");
    const auto ann = m_ops->user("ann");
    ASSERT_TRUE(ann);
    EXPECT_TRUE(ann->isOp);
    EXPECT_EQ(ann->ip, "10.1.2.3");
    EXPECT_FALSE(ann->registered.empty());
    EXPECT_FALSE(ann->lastLogon.empty());
    EXPECT_EQ(m_ops->user(name)->lastLogon, "");

    EXPECT_EQ(m_ops->userNames(), (std::vector<std::string>{name, "ann"}));
    EXPECT_EQ(m_ops->operatorNames(), (std::vector<std::string>{"ann"}));
    EXPECT_EQ(m_ops->withdrawOperator("ann"), AdminResult::Done);
    EXPECT_EQ(m_ops->operatorNames(), (std::vector<std::string>{}));
    EXPECT_TRUE(m_db->UserExists("ann"));
    EXPECT_EQ(m_ops->withdrawOperator("nobody"), AdminResult::NotFound);

    EXPECT_EQ(m_ops->deleteUser("nobody"), AdminResult::NotFound);
    EXPECT_EQ(m_ops->deleteUser(name), AdminResult::Done);
    EXPECT_FALSE(m_db->UserExists(name));
    EXPECT_EQ(m_ops->userNames(), (std::vector<std::string>{"ann"}));
    EXPECT_TRUE(m_errors.empty()) << testing::PrintToString(m_errors);
}

TEST(AdminTextTest, OperatorTextsAndSearch) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {{"a#b", "a#b#"}, {"a", "a#"}, {"a|b", "a#b#"}, {"a#b#", "a#b#"}, {"a|", "a#"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(store::normalizeOplist(c.typed), c.stored) << c.typed;

    const std::vector<std::string> names{"ann", "bobby", "bob", "Bob"};
    EXPECT_EQ(store::findName(names, "bob"), 1u);
    EXPECT_EQ(store::findName(names, "Bo"), 3u);
    EXPECT_EQ(store::findName(names, "zed"), std::nullopt);
    EXPECT_EQ(store::findName(names, ""), std::nullopt);

    EXPECT_EQ(store::checkMaxUsers("1000", 1000), AdminResult::Done);
    EXPECT_EQ(store::checkMaxUsers("1001", 1000), AdminResult::TooMany);
    for (const char* bad : {"", " 5", "5 ", "0x10", "1e3", "99999999999"})
        EXPECT_EQ(store::checkMaxUsers(bad, 1000), AdminResult::NotANumber) << bad;
}

INSTANTIATE_TEST_SUITE_P(Backends, AdminOpsTest, ::testing::Values(store::DbBackend::Sqlite, store::DbBackend::Postgresql),
                         [](const auto& info) { return std::string(backendName(info.param)); });

}  // namespace
}  // namespace database_test
