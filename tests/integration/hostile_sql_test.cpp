// SQL-injection texts through every path that reaches the database: each is stored and
// matched exactly as it came, and the tables stay as they were.
#include <set>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/name_limit.h"
#include "database_fixture.h"
#include "support/socket_world.h"

namespace database_test {
namespace {

// Texts that would change a statement if they were pasted into it. Names exclude the
// characters the entry rules refuse (' " | < > &), which the command path never lets
// in, and spaces, which end a command word.
const char* const kHostileNames[] = {
    "x;DROP/**/TABLE/**/userdata;--",
    "1)OR(1=1",
    "%",
    "_",
    "a%b_c",
    "\\",
    "a\\",
    ":name",
    "?",
    "$1",
    "/**/OR/**/1=1",
    "x--",
    "\x81\x5C",             // a GBK character whose trail byte is a backslash
    "\x81\x5C;DELETE/**/FROM/**/userdata",
    "\xD5\x7C\x81\x5C",     // trail bytes | and \ after lead bytes
};
const char* const kHostilePasswords[] = {
    "' OR '1'='1",
    "';DROP TABLE userdata;--",
    "\\'",
    "%",
    "\"); DELETE FROM channeldata; --",
    "\x81\x27 OR 1=1 --",  // a lead byte that would swallow an escaping backslash
};

class HostileSqlTest : public DataModuleTest {};

TEST_P(HostileSqlTest, OperatorPathsStoreAndMatchExactly) {
    // Rooms named like the texts, each with an operator list the texts must not reach.
    std::vector<std::string> rooms;
    for (const char* text : kHostileNames) rooms.push_back(std::string("room ") + text);
    rooms.push_back("x' OR '1'='1");
    for (const auto& room : rooms) addChannel(room, "keeper#");

    std::set<std::string> names;
    for (std::size_t i = 0; i < std::size(kHostileNames); ++i) {
        const std::string name = kHostileNames[i];
        const std::string password = kHostilePasswords[i % std::size(kHostilePasswords)];
        SCOPED_TRACE(testing::PrintToString(name));
        ASSERT_TRUE(m_db->AddUser(name, password, name));
        names.insert(name);
        EXPECT_TRUE(m_db->CheckPassword(name, password));
        EXPECT_FALSE(m_db->CheckPassword(name, "' OR '1'='1' --"));

        EXPECT_FALSE(m_db->IsSystemOp(name));
        EXPECT_TRUE(m_db->SetSysOp(name, true));
        EXPECT_TRUE(m_db->IsSystemOp(name));

        const std::string address = "1.2.3.4');DELETE FROM userdata;--" + name;
        EXPECT_TRUE(m_db->RecordEntry(name, address));
        EXPECT_EQ(cell("SELECT ip FROM userdata WHERE nickname = :n", {name}), address);

        const std::string& room = rooms[i];
        EXPECT_TRUE(m_db->AddRoomOp(name, room));
        EXPECT_TRUE(m_db->IsRoomOp(name, room));
        EXPECT_EQ(cell("SELECT oplist FROM channeldata WHERE channelname = :c", {room}), "keeper#" + name + "#");
        EXPECT_FALSE(m_db->IsRoomOp(name, rooms.back()));

        EXPECT_TRUE(m_db->AddPoints(name, base::now() - 5.0 / (24 * 60)));
    }
    // The wildcard names met only themselves: nobody else became an operator.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM userdata WHERE isop = :t", {true}),
              std::to_string(std::size(kHostileNames)));
    EXPECT_FALSE(m_db->SetSysOp("' OR '1'='1", false));
    // A text that is not GBK cannot be stored as it came: refused, the row as it was.
    EXPECT_FALSE(m_db->RecordEntry("%", "\x81' OR 1=1 --"));
    EXPECT_EQ(cell("SELECT ip FROM userdata WHERE nickname = :n", {"%"}), "1.2.3.4');DELETE FROM userdata;--%");
    EXPECT_FALSE(m_db->AddRoomOp("keeper", "x' OR '1'='1"));
    EXPECT_EQ(cell("SELECT oplist FROM channeldata WHERE channelname = :c", {rooms.back()}), "keeper#");

    EXPECT_EQ(count("userdata"), static_cast<long long>(std::size(kHostileNames)));
    EXPECT_EQ(count("channeldata"), static_cast<long long>(rooms.size()));
    const auto stored = m_db->OpenQuery("SELECT nickname FROM userdata", {});
    ASSERT_TRUE(stored);
    std::set<std::string> storedNames;
    for (const auto& row : stored->rows) storedNames.insert(row.at(0).value_or("<null>"));
    EXPECT_EQ(storedNames, names);
    const auto channels = m_db->OpenChannels();
    ASSERT_TRUE(channels);
    std::set<std::string> storedRooms;
    for (const auto& row : *channels) storedRooms.insert(row.channelName);
    EXPECT_EQ(storedRooms, std::set<std::string>(rooms.begin(), rooms.end()));
}

INSTANTIATE_TEST_SUITE_P(Backends, HostileSqlTest, ::testing::Values(store::DbBackend::Sqlite, store::DbBackend::Postgresql),
                         [](const auto& info) { return std::string(backendName(info.param)); });

// The same texts as a chatter types them: /register, the stream's log-in, /setop and
// /setsysop by a system operator, over the real SQLite database.
TEST(HostileSqlOverSockets, RegistrationLogInAndOperatorCommands) {
    testing_support::LiveServerOptions options;
    options.passwordRate = 1000;  // every case hashes several times from one address
    testing_support::SocketWorld w(options);
    const std::string lobby = base::utf8ToGbk("大厅");
    ASSERT_TRUE(w.enterRegistered("root", lobby, true));
    const std::string registered = base::utf8ToGbk("成功注册用户");
    const std::string taken = base::utf8ToGbk("已经被注册");
    const std::string tooLong = base::utf8ToGbk("用户名称最多20个字符");
    auto& db = w.live().database();
    const auto roomsBefore = db.OpenQuery("SELECT channelname, oplist FROM channeldata", {});
    ASSERT_TRUE(roomsBefore);

    std::set<std::string> names{"root"};
    for (std::size_t i = 0; i < std::size(kHostileNames); ++i) {
        const std::string name = kHostileNames[i];
        // The password is the action's third word: no spaces in it.
        std::string password = kHostilePasswords[i % std::size(kHostilePasswords)];
        for (char& c : password)
            if (c == ' ') c = '/';
        SCOPED_TRACE(testing::PrintToString(name));
        // A name beyond the pages' 20 characters is refused before it reaches the database.
        if (base::isNickNameTooLong(name)) {
            EXPECT_NE(w.post({{"action", "/register " + name + " " + password}}).find(tooLong), std::string::npos);
            continue;
        }
        EXPECT_NE(w.post({{"action", "/register " + name + " " + password}}).find(registered), std::string::npos);
        EXPECT_NE(w.post({{"action", "/register " + name + " other"}}).find(taken), std::string::npos);
        names.insert(name);
        EXPECT_TRUE(db.CheckPassword(name, password));

        // A wrong password enters as a guest under another name; the right one as itself.
        EXPECT_FALSE(w.enter(name, lobby, "' OR '1'='1"));
        w.streamOf(name).closeNow();
        ASSERT_TRUE(w.enter(name, lobby, password));

        w.command("root", "/setop " + name);
        EXPECT_TRUE(db.IsRoomOp(name, lobby));
        w.command("root", "/setsysop " + name);
        EXPECT_TRUE(db.IsSystemOp(name));
        w.streamOf(name).closeNow();
    }
    const auto stored = db.OpenQuery("SELECT nickname FROM userdata", {});
    ASSERT_TRUE(stored);
    std::set<std::string> storedNames;
    for (const auto& row : stored->rows) storedNames.insert(row.at(0).value_or("<null>"));
    EXPECT_EQ(storedNames, names);
    // The rooms are the same rows; only the lobby's operator list grew, by exactly the names.
    const auto roomsAfter = db.OpenQuery("SELECT channelname, oplist FROM channeldata", {});
    ASSERT_TRUE(roomsAfter);
    ASSERT_EQ(roomsAfter->rows.size(), roomsBefore->rows.size());
    std::string added;
    for (const char* name : kHostileNames)
        if (!base::isNickNameTooLong(name)) added += std::string(name) + "#";
    for (std::size_t i = 0; i < roomsBefore->rows.size(); ++i) {
        const auto& before = roomsBefore->rows[i];
        const auto& after = roomsAfter->rows[i];
        EXPECT_EQ(after.at(0), before.at(0));
        const std::string expected = before.at(0) == lobby ? before.at(1).value_or("") + added : before.at(1).value_or("");
        EXPECT_EQ(after.at(1).value_or(""), expected) << after.at(0).value_or("");
    }
    const auto integrity = db.OpenQuery("PRAGMA integrity_check", {});
    ASSERT_TRUE(integrity);
    EXPECT_EQ(integrity->rows.at(0).at(0), std::optional<std::string>("ok"));
}

}  // namespace
}  // namespace database_test
