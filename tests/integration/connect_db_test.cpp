// ConnectDb's choice of database and its failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "database_fixture.h"
#include "store/initdb.h"

namespace database_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kConnectFailed = "连接数据库错误，请重新设置数据库连接";
const std::string kMissingFile = "致命错误，此目录下不存在orlu数据库，退出程序";

class ConnectDbTest : public ::testing::Test {
protected:
    std::unique_ptr<store::TDataMdl> module(bool useAccess, std::string linkString = "") {
        m_cfg.UseAccess = useAccess;
        m_linkString = std::move(linkString);
        auto db = std::make_unique<store::TDataMdl>(
            engine::noticesOn(m_view), [this] { return m_cfg; }, [this] { return m_linkString; }, [this] { return m_home.path(); });
        db->setErrorReporter([this](const std::string& line) { m_errors.push_back(line); });
        return db;
    }

    testing_support::TempDir m_home;
    RecordingView m_view;
    store::ChatServerCfg m_cfg;
    std::string m_linkString;
    std::vector<std::string> m_errors;
};

TEST_F(ConnectDbTest, MissingEmbeddedDatabaseAsksToQuitAndCreatesNothing) {
    auto db = module(true);
    EXPECT_FALSE(db->ConnectDb());
    EXPECT_EQ(m_view.boxTexts(), (std::vector<std::string>{kMissingFile, kConnectFailed}));
    for (const Box& box : m_view.boxes()) EXPECT_EQ(box.kind, base::MessageKind::Error);
    EXPECT_EQ(m_view.quitRequests(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(m_home.path())) << "no orlu.asa (or journal) was made";
    EXPECT_FALSE(db->UserExists("anyone"));
}

TEST_F(ConnectDbTest, AFileThatIsNoDatabaseFailsAtConnect) {
    std::ofstream(m_home.path() / "orlu.asa") << "Standard Jet DB, not SQLite at all";
    auto db = module(true);
    EXPECT_FALSE(db->ConnectDb());
    EXPECT_EQ(m_view.boxTexts(), std::vector<std::string>{kConnectFailed});
    EXPECT_EQ(m_view.quitRequests(), 0);
}

TEST_F(ConnectDbTest, EmbeddedDatabaseInAFolderWithBlanks) {
    const auto folder = m_home.path() / "my  program files";
    std::filesystem::create_directory(folder);
    store::createDatabaseFile(folder / "orlu.asa");
    m_cfg.UseAccess = true;
    store::TDataMdl db(engine::noticesOn(m_view), [this] { return m_cfg; }, [] { return std::string(); }, [&] { return folder; });
    ASSERT_TRUE(db.ConnectDb()) << testing::PrintToString(m_errors);
    EXPECT_TRUE(db.HasRows("SELECT 1 FROM channeldata"));
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / "my")) << "the path was cut at the blanks";
}

// Each of these must fail with the one box, quickly, and show or log no password.
TEST_F(ConnectDbTest, UnusableServerTextsFailCleanly) {
    struct Case {
        const char* what;
        const char* linkString;
    };
    const Case cases[] = {
        {"nothing stored", ""},
        {"the Jet provider", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=orlu.asa"},
        {"not a connection text", "hello world"},
        {"PostgreSQL URI, closed port", "postgresql://velorin:Pa55word@127.0.0.1:1/x"},
        {"PostgreSQL keys, closed port",
         "Provider=PostgreSQL;Host=127.0.0.1;Port=1;Database=x;User ID=velorin;Password=Pa55word"},
        {"SQL Server form without a driver",
         "Provider=SQLOLEDB.1;Password=Pa55word;Persist Security Info=True;User ID=sa;Initial Catalog=chat;"
         "Data Source=127.0.0.1"},
        {"ODBC DSN that does not exist", "DSN=velorin-nosuch;UID=sa;PWD=Pa55word"},
        {"ODBC driver that does not exist", "Driver={No Such Driver};Server=127.0.0.1;PWD=Pa55word"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_view.clear();
        m_errors.clear();
        auto db = module(false, c.linkString);
        const auto start = Clock::now();
        EXPECT_FALSE(db->ConnectDb());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(m_view.boxTexts(), std::vector<std::string>{kConnectFailed});
        EXPECT_EQ(m_view.quitRequests(), 0);
        EXPECT_FALSE(db->UserExists("anyone"));
        ASSERT_FALSE(m_errors.empty());
        for (const std::string& line : m_errors) EXPECT_EQ(line.find("Pa55word"), std::string::npos) << line;
    }
}

// A loopback port that takes the connection and never answers: libpq must give up at
// connect_timeout instead of waiting for ever.
TEST_F(ConnectDbTest, SilentServerFailsWithinTheTimeout) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    auto db = module(false, "postgresql://velorin@127.0.0.1:" + std::to_string(port) + "/x");
    const auto start = Clock::now();
    EXPECT_FALSE(db->ConnectDb());
    const auto waited = Clock::now() - start;
    ::close(listener);
    EXPECT_LT(waited, std::chrono::seconds(12));
    EXPECT_EQ(m_view.boxTexts(), std::vector<std::string>{kConnectFailed});
}

TEST_F(ConnectDbTest, ServerDatabaseFromTheLinkString) {
    const auto server = testing_support::pgServerUrl();
    if (!server) GTEST_SKIP() << "VELORIN_TEST_PG is not set; scripts/test starts a PostgreSQL server and sets it";
    testing_support::PgTestDatabase pg(*server);
    auto db = module(false, gbk(pg.url()));
    ASSERT_TRUE(db->ConnectDb());
    EXPECT_EQ(db->backend(), store::DbBackend::Postgresql);
    EXPECT_TRUE(m_view.boxes().empty());
    // No tables yet: operations answer false instead of throwing.
    EXPECT_FALSE(db->UserExists("anyone"));
    EXPECT_FALSE(db->OpenChannels());
    EXPECT_TRUE(m_view.boxes().empty());

    // A failed reconnect leaves no connection behind.
    m_linkString = "postgresql://127.0.0.1:1/x";
    EXPECT_FALSE(db->ConnectDb());
    EXPECT_EQ(db->backend(), std::nullopt);
}

}  // namespace
}  // namespace database_test
