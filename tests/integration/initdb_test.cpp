// velorin-server initdb: the embedded database file and the tables on a server.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/date_time.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "database_fixture.h"
#include "cli/initdb_command.h"
#include "store/log.h"

namespace database_test {
namespace {

struct InitDbRun {
    int status;
    std::string out;
    std::string err;
};

InitDbRun initdb(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = store::runInitDb(args, in, out, err);
    return {status, out.str(), err.str()};
}

// The process's umask for one test; the old one comes back after.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

mode_t modeOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) ADD_FAILURE() << "no file " << file;
    return st.st_mode & 07777;
}

class InitDbTest : public ::testing::Test {
protected:
    void SetUp() override { base::setProgramDir(m_home.path()); }
    void TearDown() override { base::setProgramDir({}); }

    std::filesystem::path file() const { return m_home.path() / "orlu.asa"; }

    std::unique_ptr<store::TDataMdl> connect(bool useAccess, std::string linkString = "") {
        m_cfg.UseAccess = useAccess;
        m_linkString = std::move(linkString);
        auto db = std::make_unique<store::TDataMdl>(
            engine::noticesOn(m_view), [this] { return m_cfg; }, [this] { return m_linkString; }, [this] { return m_home.path(); });
        EXPECT_TRUE(db->ConnectDb());
        return db;
    }

    void expectOneSystemRoom(store::TDataMdl& db) {
        const auto rows = db.OpenChannels();
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        const store::ChannelRow& room = (*rows)[0];
        EXPECT_EQ(room.channelName, gbk("大厅"));
        EXPECT_FALSE(room.topic.empty());
        EXPECT_EQ(room.owner, gbk("系统管理员"));
        EXPECT_EQ(room.oplist, "");
        EXPECT_EQ(room.flags, base::RoomFlags::allOn());
        EXPECT_EQ(room.MaxUserCount, 1000);
        EXPECT_NEAR(room.CreateTime, base::now(), 10.0 / 86400);
    }

    testing_support::TempDir m_home;
    RecordingView m_view;
    store::ChatServerCfg m_cfg;
    std::string m_linkString;
};

TEST_F(InitDbTest, CreatesRefusesAndRecreatesTheFile) {
    const InitDbRun first = initdb({});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(file().string()), std::string::npos) << first.out;
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(m_home.path()), {}),
              std::vector<std::filesystem::path>{file()})
        << "nothing left beside it";
    {
        auto db = connect(true);
        expectOneSystemRoom(*db);
        EXPECT_FALSE(db->HasRows("SELECT 1 FROM userdata"));
        ASSERT_TRUE(db->AddUser("keeper", "pw", "1.1.1.1"));
    }

    const InitDbRun again = initdb({});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_TRUE(connect(true)->UserExists("keeper")) << "the refused run changed nothing";

    // Left open on purpose: the replaced file must not take the old journal with it.
    auto stillOpen = connect(true);
    ASSERT_TRUE(stillOpen->AddUser("other", "pw", "1.1.1.1"));
    const InitDbRun forced = initdb({"--force"});
    stillOpen.reset();
    ASSERT_EQ(forced.status, 0) << forced.err;
    auto db = connect(true);
    EXPECT_FALSE(db->UserExists("keeper"));
    EXPECT_FALSE(db->UserExists("other"));
    expectOneSystemRoom(*db);
}

// The file holds password hashes: its owner's alone, whatever the umask, and so are the
// journal files SQLite makes beside it once the server writes.
TEST_F(InitDbTest, TheDatabaseIsItsOwnersAloneWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        Umask umask(mask);
        const InitDbRun run = initdb({"--force"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(modeOf(file()), 0600u) << "umask " << std::oct << mask;
        auto db = connect(true);
        ASSERT_TRUE(db->AddUser("keeper", "pw", "1.1.1.1"));
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::filesystem::path companion = file().string() + suffix;
            if (std::filesystem::exists(companion)) {
                EXPECT_EQ(modeOf(companion), 0600u) << suffix << " umask " << std::oct << mask;
            }
        }
    }
}

// A database every user may read is closed to them when it is opened, and the error log
// says so; the owner's and the group's access stay as they were, and so does any mode
// that is not open to others.
TEST_F(InitDbTest, AnExistingDatabaseOpenToEveryUserIsClosedToThem) {
    store::setLogDirectory(m_home.path());
    ASSERT_EQ(initdb({}).status, 0);
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0644, 0640}, {0666, 0660}, {0640, 0640}, {0600, 0600}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(file().c_str(), c.before), 0);
        connect(true);
        EXPECT_EQ(modeOf(file()), c.after) << std::oct << c.before;
    }
    std::ifstream in(m_home.path() / "Error.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    store::setLogDirectory({});
    const std::string changed = base::utf8ToGbk("原先对所有用户开放，权限已改为 ");
    EXPECT_NE(log.find(changed + "0640"), std::string::npos) << log;
    EXPECT_NE(log.find(changed + "0660"), std::string::npos) << log;
    EXPECT_EQ(log.find(changed + "0600"), std::string::npos) << log;
    EXPECT_EQ(log.find(base::utf8ToGbk("数据库文件 ") + file().string()), 0u) << log;
}

TEST_F(InitDbTest, WrongArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--link-string"}, {"--force", "--link-string", "postgresql://x/y"}};
    for (const auto& args : cases) {
        const InitDbRun run = initdb(args);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
        EXPECT_NE(run.err.find("usage"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(initdb({"--help"}).status, 0);
}

TEST_F(InitDbTest, ServerTextsThatFailNeverShowThePassword) {
    const InitDbRun unknown = initdb({"--link-string", "Provider=Microsoft.Jet.OLEDB.4.0;Password=Pa55word"});
    EXPECT_EQ(unknown.status, 2);
    const InitDbRun unreachable = initdb({"--link-string", "postgresql://velorin:Pa55word@127.0.0.1:1/x"});
    EXPECT_EQ(unreachable.status, 1);
    for (const InitDbRun& run : {unknown, unreachable}) {
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ((run.out + run.err).find("Pa55word"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(InitDbTest, CreatesTheTablesOnAServerOnce) {
    const auto server = testing_support::pgServerUrl();
    if (!server) GTEST_SKIP() << "VELORIN_TEST_PG is not set; scripts/test starts a PostgreSQL server and sets it";
    testing_support::PgTestDatabase pg(*server);
    // The test server trusts loopback, so the password is only there to be kept quiet.
    std::string url = pg.url();
    url.replace(url.find("velorin@"), 8, "velorin:Pa55word@");

    const InitDbRun first = initdb({"--link-string", url});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("added"), std::string::npos) << first.out;
    const InitDbRun second = initdb({"--link-string", "-"}, url + "\n");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("already there"), std::string::npos) << second.out;
    for (const InitDbRun& run : {first, second}) EXPECT_EQ((run.out + run.err).find("Pa55word"), std::string::npos);

    auto db = connect(false, url);
    expectOneSystemRoom(*db);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace database_test
