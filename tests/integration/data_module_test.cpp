// The database operations, run alike on SQLite and on PostgreSQL.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/date_time.h"
#include "database_fixture.h"
#include "store/db_time.h"

namespace database_test {
namespace {

using store::DbBackend;
using store::DbDate;
using store::DbParams;
using store::DbValue;

// Reads the text form of a database time; a result with fewer than six numbers gives -1, far
// enough from the present to fail the comparisons with base::now(). Anything after the seconds,
// such as a fraction, is ignored.
base::DateTime parseDateTime(const std::string& text) {
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    // std::tm counts years from 1900 and months from 0, so year 2024 becomes 124 and month 3
    // becomes 2.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return store::fromDbTime(tm);
}

// DateTime counts in days, so a second is 1/86400 of a unit; the tests' tolerance of 5 * kSecond
// is about 0.000058.
constexpr double kSecond = 1.0 / 86400;

TEST_P(DataModuleTest, HostileNamesAndPasswordsAreStoredAsTheyAre) {
    struct Case {
        const char* name;
        const char* password;
    };
    // Quotes would end a literal pasted into SQL, % and _ are LIKE wildcards, and the DROP and
    // DELETE texts would run as statements of their own. Bound as values, they are plain text.
    const Case cases[] = {
        {"o'brien", "it's"},
        {"100%", "%"},
        {"_", "_"},
        {"semi;colon", "a;b"},
        {"dash -- comment", "-- x"},
        {"x'); DROP TABLE userdata; --", "'; DELETE FROM userdata; --"},
        {"quote\"double", "\"\\"},
        {"' OR '1'='1", "' OR '1'='1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before the insert, while rows of earlier cases exist: the name ' OR '1'='1 would
        // find one of them if it were read as a condition.
        EXPECT_FALSE(m_db->UserExists(c.name));
        ASSERT_TRUE(m_db->AddUser(c.name, c.password, "10.0.0.1"));
        EXPECT_TRUE(m_db->UserExists(c.name));
        EXPECT_TRUE(m_db->CheckPassword(c.name, c.password));
        EXPECT_FALSE(m_db->CheckPassword(c.name, std::string(c.password) + "x"));
    }
    // A wildcard in a name matches only itself.
    EXPECT_FALSE(m_db->UserExists("1000%"));
    // The stored name "_" taken as a pattern would match any single character, so "a" must stay
    // unknown.
    EXPECT_FALSE(m_db->UserExists("a"));
    // Here the wildcard is in the question: "%" as a pattern would reach the row "100%", whose
    // password is "%".
    EXPECT_FALSE(m_db->CheckPassword("%", "%"));
    // The table still exists and holds one row per case, so neither the DROP nor the DELETE text
    // took effect.
    EXPECT_EQ(count("userdata"), static_cast<long long>(std::size(cases)));
    EXPECT_EQ(count("channeldata"), 0);
    EXPECT_EQ(cell("SELECT nickname FROM userdata WHERE nickname = :n", {"x'); DROP TABLE userdata; --"}),
              "x'); DROP TABLE userdata; --");
}

TEST_P(DataModuleTest, AddUserStoresAHashThatAcceptsOnlyThePassword) {
    ASSERT_TRUE(m_db->AddUser("alice", "s3cret pass", "192.168.1.9"));
    const auto pwd = cell("SELECT pwd FROM userdata WHERE nickname = :n", {"alice"});
    ASSERT_TRUE(pwd);
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // fixes the Argon2id version and cost settings; the salt and the hash that follow differ from
    // user to user.
    EXPECT_EQ(pwd->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << *pwd;
    EXPECT_EQ(pwd->find("s3cret"), std::string::npos);
    EXPECT_EQ(cell("SELECT ip FROM userdata WHERE nickname = :n", {"alice"}), "192.168.1.9");

    EXPECT_TRUE(m_db->CheckPassword("alice", "s3cret pass"));
    // The wrong passwords cover empty, shortened, other case and a trailing space. The last is the
    // stored hash itself: whoever reads the pwd column must not be able to log in with it.
    for (const char* wrong : {"", "s3cret", "S3cret pass", "s3cret pass ", pwd->c_str()})
        EXPECT_FALSE(m_db->CheckPassword("alice", wrong)) << wrong;
    EXPECT_FALSE(m_db->CheckPassword("bob", "s3cret pass"));
    // The same name twice is refused by the database.
    EXPECT_FALSE(m_db->AddUser("alice", "other", "1.1.1.1"));
    // The refused second insert must leave the first row alone, so the first password still works.
    EXPECT_TRUE(m_db->CheckPassword("alice", "s3cret pass"));
}

// A pwd without the hash prefix is compared as text, exactly and with case. "fake" carries the
// prefix but is no valid hash: it must be refused even for its own text, not fall back to the
// plain comparison.
TEST_P(DataModuleTest, PlainTextPasswordAcceptsExactlyItself) {
    addPlainUser("old", "Secret");
    addPlainUser("empty", "");
    addPlainUser("fake", "$argon2id$not-a-hash");
    struct Case {
        const char* name;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {
        {"old", "Secret", true},  {"old", "secret", false}, {"old", "Secret ", false},
        {"old", "Secre", false},  {"old", "", false},       {"empty", "", true},
        {"empty", " ", false},    {"fake", "$argon2id$not-a-hash", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_db->CheckPassword(c.name, c.password), c.accepted) << c.name << " / '" << c.password << "'";
}

// A new user starts without the flag. SetSysOp answers whether a row was changed, so an unknown
// name gives false and is not created.
TEST_P(DataModuleTest, SystemOperatorFlag) {
    ASSERT_TRUE(m_db->AddUser("carol", "pw", "1.2.3.4"));
    EXPECT_FALSE(m_db->IsSystemOp("carol"));
    EXPECT_TRUE(m_db->SetSysOp("carol", true));
    EXPECT_TRUE(m_db->IsSystemOp("carol"));
    EXPECT_TRUE(m_db->SetSysOp("carol", false));
    EXPECT_FALSE(m_db->IsSystemOp("carol"));
    EXPECT_FALSE(m_db->SetSysOp("nobody", true));
    EXPECT_FALSE(m_db->IsSystemOp("nobody"));
}

// In oplist each name is closed by '#'. "ann##bob#carol" therefore lists ann and bob: the empty
// entry between them is passed over, and carol, with no '#' after it, does not count.
TEST_P(DataModuleTest, IsRoomOpFindsOnlyWholeNamesOfTheRoomsOwnList) {
    addChannel("A", "bobby#");
    addChannel("B", "ann#");
    addChannel("C");
    addChannel("D", "ann##bob#carol");
    struct Case {
        const char* nickname;
        const char* room;
        bool listed;
    };
    // "bob" and "by" are the head and the tail of "bobby", so a plain substring search would
    // wrongly accept them. "b%" and "%" would match as LIKE patterns, and room C has a NULL list.
    const Case cases[] = {
        {"bob", "A", false},  {"bobby", "A", true},  {"by", "A", false},    {"bobby#", "A", false},
        {"bob", "D", true},   {"ann", "D", true},    {"carol", "D", false},  {"ann#", "D", false},
        {"bob", "B", false},  {"ann", "A", false},
        {"ann", "B", true},   {"b_b", "A", false},   {"b%", "A", false},     {"%", "A", false},
        {"bob", "C", false},  {"bob", "nosuch", false}, {"", "A", false},    {"bob", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_db->IsRoomOp(c.nickname, c.room), c.listed) << c.nickname << " in " << c.room;
}

TEST_P(DataModuleTest, AddRoomOpAppendsOnlyRegisteredNames) {
    addChannel("A", "bobby#");
    addChannel("C");
    ASSERT_TRUE(m_db->AddUser("carol", "pw", "1.2.3.4"));
    // A '#' is allowed in a registered name, so being registered is not enough to become an
    // operator.
    ASSERT_TRUE(m_db->AddUser("x#y", "pw", "1.2.3.4"));

    EXPECT_FALSE(m_db->AddRoomOp("dave", "A"));
    // The refused name must leave the list as it was, not merely return false.
    EXPECT_EQ(cell("SELECT oplist FROM channeldata WHERE channelname = :c", {"A"}), "bobby#");
    EXPECT_FALSE(m_db->AddRoomOp("carol", "nosuch"));
    // Would load as the operators x and y.
    EXPECT_FALSE(m_db->AddRoomOp("x#y", "A"));

    EXPECT_TRUE(m_db->AddRoomOp("carol", "A"));
    EXPECT_EQ(cell("SELECT oplist FROM channeldata WHERE channelname = :c", {"A"}), "bobby#carol#");
    EXPECT_TRUE(m_db->IsRoomOp("carol", "A"));
    // Room C starts with a NULL oplist. Joining text to NULL gives NULL in SQL, so the append has
    // to treat it as empty to end up with "carol#".
    EXPECT_TRUE(m_db->AddRoomOp("carol", "C"));
    EXPECT_EQ(cell("SELECT oplist FROM channeldata WHERE channelname = :c", {"C"}), "carol#");
}

TEST_P(DataModuleTest, RecordEntrySetsAddressAndLocalTime) {
    ASSERT_TRUE(m_db->AddUser("erin", "pw", "1.1.1.1"));
    EXPECT_TRUE(m_db->RecordEntry("erin", "172.16.0.5"));
    EXPECT_FALSE(m_db->RecordEntry("nobody", "172.16.0.5"));
    EXPECT_EQ(cell("SELECT ip FROM userdata WHERE nickname = :n", {"erin"}), "172.16.0.5");
    const auto last = cell("SELECT lastlogontime FROM userdata WHERE nickname = :n", {"erin"});
    ASSERT_TRUE(last);
    // The column holds no zone, so the five seconds also catch a time written in another zone,
    // which would be off by at least a quarter of an hour.
    EXPECT_NEAR(parseDateTime(*last), base::now(), 5 * kSecond) << *last;
}

// The database fills logintime itself; it must be this machine's local time, not the server's.
TEST_P(DataModuleTest, DatabaseTimesAreLocalTime) {
    const char* previous = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. The pointer is used
    // later just to tell an unset TZ from an empty one.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Asia/Kathmandu", 1);  // UTC+5:45: no server runs in it by accident
    ::tzset();
    // A second module is needed: m_db connected in SetUp under the old zone, while this one opens
    // its connection after the change.
    auto db = makeModule();
    const bool connected = db->ConnectDb();
    ASSERT_TRUE(db->AddUser("frank", "pw", "1.1.1.1"));
    const auto result = db->OpenQuery("SELECT logintime FROM userdata WHERE nickname = :n", {"frank"});
    // Taken while the test zone is still in force; read after the restore, it would differ from
    // logintime by the offset between the zones.
    const base::DateTime now = base::now();
    db.reset();
    // An unset TZ is removed again rather than set to "", which would mean UTC instead of the
    // system's zone.
    if (previous) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();

    ASSERT_TRUE(connected);
    ASSERT_TRUE(result && result->rows.size() == 1 && result->rows[0][0]);
    EXPECT_NEAR(parseDateTime(*result->rows[0][0]), now, 5 * kSecond) << *result->rows[0][0];
}

// AddPoints takes the moment the stay began and adds its length in minutes once that exceeds one:
// 59 seconds add nothing, 90 seconds add 1.5.
TEST_P(DataModuleTest, AddPointsCountsMinutesAboveOne) {
    ASSERT_TRUE(m_db->AddUser("gina", "pw", "1.1.1.1"));
    struct Case {
        const char* what;
        double secondsAgo;
        bool added;
        double pointAfter;
    };
    // The rows build on each other, so their order matters: the fourth adds another 1.5 to the
    // third's 1.5 and expects 3.0.
    const Case cases[] = {
        {"half a minute", 30, false, 0},
        {"just under a minute", 59, false, 0},
        {"ninety seconds", 90, true, 1.5},
        {"ninety seconds again", 90, true, 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_db->AddPoints("gina", base::now() - c.secondsAgo * kSecond), c.added) << c.what;
        const auto point = cell("SELECT point FROM userdata WHERE nickname = :n", {"gina"});
        ASSERT_TRUE(point) << c.what;
        // 0.01 of a minute is 0.6 seconds, room for the time that passes between base::now() here
        // and the clock reading in AddPoints.
        EXPECT_NEAR(std::stod(*point), c.pointAfter, 0.01) << c.what;
    }
    EXPECT_FALSE(m_db->AddPoints("nobody", base::now() - 600 * kSecond));
    // A NULL point counts as 0.
    ASSERT_TRUE(m_db->ExecSql("UPDATE userdata SET point = NULL WHERE nickname = :n", {"gina"}));
    EXPECT_TRUE(m_db->AddPoints("gina", base::now() - 120 * kSecond));
    // Two minutes on top of NULL give 2.0. If the cell came back empty, "-1" makes the comparison
    // fail instead of letting std::stod throw.
    EXPECT_NEAR(std::stod(cell("SELECT point FROM userdata WHERE nickname = :n", {"gina"}).value_or("-1")), 2.0, 0.01);
}

TEST_P(DataModuleTest, OpenChannelsKeepsDatabaseOrder) {
    std::vector<std::string> names;
    // 37 and 150 share no factor, so each number from 0 to 149 comes up once, in the order 0, 37,
    // 74, 111, 148, 35. Rows sorted by name would not pass for rows in insertion order.
    for (int i = 0; i < 150; ++i) names.push_back("room" + std::to_string((i * 37) % 150));
    for (const std::string& name : names) addChannel(name, name + "op#");

    const auto rows = m_db->OpenChannels();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ((*rows)[i].channelName, names[i]) << i;
        EXPECT_EQ((*rows)[i].oplist, names[i] + "op#") << i;
    }
    EXPECT_TRUE(m_view.boxes().empty());
}

TEST_P(DataModuleTest, OpenChannelsReadsDefaultsAndMissingValues) {
    addChannel("plain");
    // The nine permissions alternate from true to false in column order, so a value read from a
    // neighbouring column shows up in the check below.
    ASSERT_TRUE(m_db->ExecSql(
        "INSERT INTO channeldata (channelname, topic, owner, oplist, pmtchgtopic, PmtLock, PmtKick, PmtBan, PmtOpOther, "
        "PmtGuestSay, PmtPubSay, PmtMoreIpInto, PmtChgName, MaxUserCount, CreateTime) "
        "VALUES (:n, :t, :o, :l, :p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :m, :c)",
        {"full", "topic", "owner", "a#b#", true, false, true, false, true, false, true, false, true, 5000LL,
         DbDate{45351.5}}));
    // An explicit NULL bypasses the column default, unlike a column left out of the INSERT; the
    // third row tests both side by side.
    ASSERT_TRUE(m_db->ExecSql("INSERT INTO channeldata (channelname, PmtKick, CreateTime) VALUES (:n, :k, :c)",
                              {"nulls", DbValue(), DbValue()}));

    const auto rows = m_db->OpenChannels();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);

    const store::ChannelRow& plain = (*rows)[0];
    EXPECT_EQ(plain.channelName, "plain");
    EXPECT_EQ(plain.topic, "");
    EXPECT_EQ(plain.owner, "");
    EXPECT_EQ(plain.oplist, "");
    EXPECT_EQ(plain.flags, base::RoomFlags::allOn()) << "permissions default to yes";
    EXPECT_EQ(plain.MaxUserCount, 0);
    EXPECT_NEAR(plain.CreateTime, base::now(), 5 * kSecond);

    const store::ChannelRow& full = (*rows)[1];
    EXPECT_EQ(full.topic, "topic");
    EXPECT_EQ(full.owner, "owner");
    EXPECT_EQ(full.oplist, "a#b#");
    // kOrder holds pointers to the flag members; its even positions must meet the columns that
    // were written as true.
    for (std::size_t i = 0; i < base::RoomFlags::kOrder.size(); ++i)
        EXPECT_EQ(full.flags.*base::RoomFlags::kOrder[i], i % 2 == 0) << i;
    EXPECT_EQ(full.MaxUserCount, 5000);
    EXPECT_DOUBLE_EQ(full.CreateTime, 45351.5);

    const store::ChannelRow& nulls = (*rows)[2];
    // A NULL permission reads as no, while PmtBan, left out of the INSERT, has the default yes.
    EXPECT_FALSE(nulls.flags.PmtKick);
    EXPECT_TRUE(nulls.flags.PmtBan);
    EXPECT_EQ(nulls.CreateTime, 0);
}

TEST_P(DataModuleTest, OpenChannelsOnAnEmptyTableShowsTheBox) {
    EXPECT_FALSE(m_db->OpenChannels());
    EXPECT_EQ(m_view.boxTexts(), std::vector<std::string>{"请先添加频道再行操作！"});
    ASSERT_EQ(m_view.boxes().size(), 1u);
    EXPECT_EQ(m_view.boxes()[0].kind, base::MessageKind::Error);

    // The box of the first call must go, or the check after the failed select would see it.
    m_view.clear();
    m_db->ExecSql("DROP TABLE channeldata");
    // ExecSql answers false when no row changed, so its result cannot show that the DROP worked;
    // the failing select does.
    ASSERT_FALSE(m_db->HasRows("SELECT 1 FROM channeldata"));
    EXPECT_FALSE(m_db->OpenChannels());
    EXPECT_TRUE(m_view.boxes().empty()) << "a failed select shows nothing";
}

TEST_P(DataModuleTest, GbkTextRoundTripsAndIsStoredAsUtf8) {
    const std::string hall = gbk("大厅");
    const std::string name = gbk("张三");
    const std::string password = gbk("密码\\|");
    // '#' can join GBK names without harm: its code is below the range of a GBK character's second
    // byte, so it cannot be half of one.
    addChannel(hall, name + "#");
    ASSERT_TRUE(m_db->AddUser(name, password, "1.1.1.1"));

    EXPECT_TRUE(m_db->UserExists(name));
    EXPECT_TRUE(m_db->CheckPassword(name, password));
    EXPECT_TRUE(m_db->IsRoomOp(name, hall));
    const auto rows = m_db->OpenChannels();
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ((*rows)[0].channelName, hall);
    EXPECT_EQ((*rows)[0].oplist, name + "#");
    // Two characters, not four bytes: the database holds UTF-8.
    EXPECT_EQ(cell("SELECT length(channelname) FROM channeldata"), "2");
    // The conversion is needed both ways: the bound GBK value must match the UTF-8 column, and the
    // result must come back as GBK.
    EXPECT_EQ(cell("SELECT channelname FROM channeldata WHERE channelname = :c", {hall}), hall);
    // A plain-text password in Chinese, as an old database may hold it.
    addPlainUser(gbk("李四"), gbk("口令"));
    EXPECT_TRUE(m_db->CheckPassword(gbk("李四"), gbk("口令")));
}

TEST_P(DataModuleTest, TextThatIsNotGbkMatchesNothing) {
    // 0x81 0x20 is no GBK character; as '?' it would meet the user "a?".
    const std::string broken = std::string("a") + "\x81" + " ";
    addPlainUser("a? ", "pw");
    // With the flag set and the right password used below, a refusal can come only from the name
    // not matching.
    ASSERT_TRUE(m_db->SetSysOp("a? ", true));
    EXPECT_FALSE(m_db->UserExists(broken));
    EXPECT_FALSE(m_db->IsSystemOp(broken));
    EXPECT_FALSE(m_db->CheckPassword(broken, "pw"));
    EXPECT_FALSE(m_db->AddUser(broken, "pw", "1.1.1.1"));
    EXPECT_FALSE(m_db->ExecSql("UPDATE userdata SET ip = :ip WHERE nickname = :n", {"1.2.3.4", broken}));
    EXPECT_EQ(count("userdata"), 1);
}

// ExecSql and HasRows answer false and report to the error log without a box; OpenQuery also shows
// one.
TEST_P(DataModuleTest, FailingStatementsAnswerFalse) {
    EXPECT_FALSE(m_db->ExecSql("UPDATE nosuch SET x = 1"));
    EXPECT_FALSE(m_db->ExecSql("this is not sql"));
    EXPECT_FALSE(m_db->HasRows("SELECT * FROM nosuch"));
    EXPECT_FALSE(m_db->ExecSql("UPDATE userdata SET ip = :ip WHERE nickname = :n", {"1.1.1.1", "nobody"}))
        << "no row changed";
    EXPECT_FALSE(m_db->ExecSql("UPDATE userdata SET ip = :ip WHERE nickname = :n", {"1.1.1.1"}))
        << "a parameter missing";
    EXPECT_TRUE(m_view.boxes().empty());
    {
        // The block ends before OpenQuery is called: its failure may reach the reporter, which
        // takes this same non-recursive mutex.
        std::scoped_lock lock(m_errorMutex);
        EXPECT_GE(m_errors.size(), 3u);
        for (const std::string& line : m_errors) EXPECT_NE(line.find(gbk("函数异常:")), std::string::npos) << line;
    }

    EXPECT_FALSE(m_db->OpenQuery("SELECT * FROM nosuch"));
    EXPECT_EQ(m_view.boxTexts(), std::vector<std::string>{"对USER表操作的SQL语句错误！"});
    EXPECT_EQ(count("userdata"), 0) << "the tables are intact";
}

// A failed statement is logged with its reason, never with the values bound to it:
// one of them may be a password or its hash.
TEST_P(DataModuleTest, AFailedInsertLogsNoBoundValues) {
    m_db->ExecSql("ALTER TABLE userdata RENAME COLUMN ip TO gone");  // changes no row: answers false
    {
        // Drops the lines logged so far, and frees the mutex before AddUser fails and the reporter
        // needs it.
        std::scoped_lock lock(m_errorMutex);
        m_errors.clear();
    }
    EXPECT_FALSE(m_db->AddUser("eve", "secret-pass", "10.9.8.7"));
    std::scoped_lock lock(m_errorMutex);
    // Without a logged line the loop below would pass without having checked anything.
    ASSERT_FALSE(m_errors.empty());
    for (const std::string& line : m_errors) {
        EXPECT_EQ(line.find("argon2"), std::string::npos) << line;
        EXPECT_EQ(line.find("secret-pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("10.9.8.7"), std::string::npos) << line;
        EXPECT_NE(line.find("AddUser"), std::string::npos) << line;
    }
}

TEST_P(DataModuleTest, OpenQueryGivesNamedColumnsAndNulls) {
    addPlainUser("hank", "pw");
    const auto result = m_db->OpenQuery("SELECT nickname, pwd, isop, ip, point FROM userdata WHERE nickname = :n",
                                        {"hank"});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->rows.size(), 1u);
    // Column names are found regardless of case, since the query asked for nickname. A NULL and an
    // unknown column both give nullopt, so a caller cannot tell them apart by the value.
    EXPECT_EQ(result->value(0, "NICKNAME"), "hank");
    EXPECT_EQ(result->value(0, "ip"), std::nullopt);
    EXPECT_EQ(result->value(0, "point"), "0");
    EXPECT_EQ(result->value(0, "isop"), "0");
    EXPECT_EQ(result->value(0, "nosuch"), std::nullopt);

    const auto none = m_db->OpenQuery("SELECT nickname FROM userdata WHERE nickname = :n", {"nobody"});
    // A query that ran but found nothing gives a result with no rows; an empty optional stands for
    // a failed query.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->rows.empty());
    EXPECT_TRUE(m_db->HasRows("SELECT 1 FROM userdata"));
    EXPECT_FALSE(m_db->HasRows("SELECT 1 FROM userdata WHERE nickname = :n", {"nobody"}));
}

TEST_P(DataModuleTest, ManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    addChannel("A");
    std::vector<std::thread> threads;
    // One counter per thread, sized in advance: each thread writes its own element, so no lock is
    // needed, and the main thread reads them after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            const std::string name = "user" + std::to_string(t);
            failures[t] += !m_db->AddUser(name, "pw" + name, "1.1.1.1");
            for (int i = 0; i < 3; ++i) {
                failures[t] += !m_db->CheckPassword(name, "pw" + name);
                failures[t] += !m_db->UserExists(name);
                failures[t] += !m_db->RecordEntry(name, "2.2.2.2");
                failures[t] += !m_db->AddPoints(name, base::now() - 120 * kSecond);
            }
            // The threads extend the same oplist; if two read the old text and both wrote back,
            // one name would vanish.
            failures[t] += !m_db->AddRoomOp(name, "A");
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    const auto oplist = cell("SELECT oplist FROM channeldata WHERE channelname = :c", {"A"});
    ASSERT_TRUE(oplist);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(oplist->find("user" + std::to_string(t) + "#"), std::string::npos) << "no appointment lost";
}

TEST_P(DataModuleTest, ReconnectKeepsWorking) {
    ASSERT_TRUE(m_db->AddUser("ivy", "pw", "1.1.1.1"));
    // SetUp has connected already, so this is a second connect on a live module; the user added
    // before it must still be found.
    ASSERT_TRUE(m_db->ConnectDb());
    EXPECT_TRUE(m_db->CheckPassword("ivy", "pw"));
    EXPECT_EQ(m_db->backend(), GetParam());
}

// Runs each test once per backend and puts the backend's name, not an index, at the end of the
// test name.
INSTANTIATE_TEST_SUITE_P(Backends, DataModuleTest, ::testing::Values(DbBackend::Sqlite, DbBackend::Postgresql),
                         [](const auto& info) { return std::string(backendName(info.param)); });

}  // namespace
}  // namespace database_test
