/*
 * Runs a real engine::Server on loopback through starting, stopping, failed starts and
 * housekeeping, with a fake database and a view that records what the operator would see. Settings
 * are written before a start, which reads the rooms from the database, opens two ports and sets
 * the labels; the tests then look at the state, the ports and the log files. The program and log
 * folders are process-wide, so they are pointed at temporary folders before the server is built
 * and put back after it is destroyed.
 */
#include <gtest/gtest.h>

#include <asio.hpp>
#include <fstream>
#include <functional>

#include "base/gbk.h"
#include "base/paths.h"
#include "engine/push_line.h"
#include "net/server.h"
#include "store/log.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using engine::StatusLabel;
using testing_support::FakeStream;

// Labels, message boxes and logs hold GBK bytes, so the expected texts are converted before
// comparing.
std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }

// A server on ephemeral loopback ports, with its settings and logs in temporary folders.
struct ServerFixture : ::testing::Test {
    testing_support::TempDir home;
    testing_support::TempDir config;
    testing_support::RecordingView view;
    testing_support::FakeDatabase db;
    // Declared after the view and the database it is given, so it would also be destroyed before
    // them.
    std::unique_ptr<engine::Server> server;

    void SetUp() override {
        base::setProgramDir(home.path());
        store::setLogDirectory(home.path());
        store::SettingsStore settings(config.path() / "velorin");
        // Reads the full settings from a fresh folder and changes only the ports, so the remaining
        // values are the defaults. Port 0 lets the system choose a free one, and listenPort() and
        // sendPort() then tell which it was.
        store::ChatServerCfg cfg = store::ReadConfig(settings, engine::noticesOn(view));
        cfg.LsnPort = 0;
        cfg.SndPort = 0;
        store::WriteConfig(settings, cfg);
        // One room is the least a start needs; with an empty list STARTCHATSERVER fails.
        db.channels = {testing_support::systemRoom("lobby")};
        engine::ServerOptions options;
        options.ioThreads = 2;
        options.workerThreads = 2;
        options.bindAddress = "127.0.0.1";
        server = std::make_unique<engine::Server>(options, view, db, settings);
    }
    void TearDown() override {
        // The destructor stops a server that is still running, and that stop can write to the log.
        // It must therefore run before the folders are put back.
        server.reset();
        base::setProgramDir({});
        store::setLogDirectory(".");
    }
    // Call this before STARTCHATSERVER. It goes through the server's own settings, so the next
    // start uses these ports.
    void setPorts(int lsn, int snd) {
        store::ChatServerCfg cfg = store::ReadConfig(server->settings(), engine::noticesOn(view));
        cfg.LsnPort = lsn;
        cfg.SndPort = snd;
        store::WriteConfig(server->settings(), cfg);
    }
    bool hasBox(const char* utf8) {
        for (const auto& box : view.boxes())
            if (box.text == gbk(utf8)) return true;
        return false;
    }
    // Tries a real connection, and the error code overload turns a refusal into false instead of
    // an exception. The socket closes on return, so the probe leaves no connection behind.
    static bool canConnect(unsigned short port) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        asio::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        return !ec;
    }
};

TEST_F(ServerFixture, StartLoadsRoomsOpensPortsAndSetsTheFigures) {
    ASSERT_TRUE(server->STARTCHATSERVER());
    EXPECT_TRUE(view.running());
    EXPECT_TRUE(canConnect(server->listenPort()));
    EXPECT_TRUE(canConnect(server->sendPort()));
    // The labels carry their unit: one room reads as "1个". The online figure is a plain "0" while
    // running and "0人" after a stop.
    EXPECT_EQ(view.label(StatusLabel::Rooms), gbk("1个"));
    EXPECT_EQ(view.label(StatusLabel::RunTime), gbk("0小时"));
    EXPECT_EQ(view.label(StatusLabel::Online), "0");
    EXPECT_EQ(server->state().config().MaxOnline, 1000);
    EXPECT_EQ(server->state().templateFolder(), home.path() / "html");

    // Taken while the server runs, because the number is needed after the stop to show that nobody
    // listens there any more.
    const unsigned short lsn = server->listenPort();
    server->StopServer();
    EXPECT_FALSE(view.running());
    EXPECT_EQ(view.label(StatusLabel::Online), gbk("0人"));
    EXPECT_FALSE(canConnect(lsn));
    // StopServer empties the room table, unlike halt(), which keeps it.
    EXPECT_TRUE((server->state().roomCount() == 0));
}

// Limits are applied while loading: 150 rows give the first 100 in their order, a capacity of 5000
// becomes 4000 while 20 stays, and a name of 300 characters is cut to 254 bytes.
TEST_F(ServerFixture, RoomRowsAreCutCappedAndSplit) {
    db.channels.clear();
    for (int i = 0; i < 150; ++i) db.channels.push_back(testing_support::systemRoom("room" + std::to_string(i)));
    // The double mark separates operators. The list yields alice and bob, both standing operators,
    // and the part after the single mark is not kept.
    db.channels[0].oplist = "alice##bob#carol";
    db.channels[1].MaxUserCount = 5000;
    db.channels[2].MaxUserCount = 20;
    db.channels[3].channelName = std::string(300, 'x');
    ASSERT_TRUE(server->STARTCHATSERVER());
    const auto rooms = server->state().snapshot();
    // Fatal on purpose: the checks below index up to rooms[99].
    ASSERT_EQ(rooms.size(), 100u);
    EXPECT_EQ(rooms[99].ChannelName, "room99");
    ASSERT_EQ(rooms[0].Ops.size(), 2u);
    EXPECT_EQ(rooms[0].Ops[0].NickName, "alice");
    EXPECT_EQ(rooms[0].Ops[1].NickName, "bob");
    EXPECT_TRUE(rooms[0].Ops[0].IsSysOp);
    EXPECT_EQ(rooms[1].MaxUserCount, 4000);
    EXPECT_EQ(rooms[2].MaxUserCount, 20);
    EXPECT_EQ(rooms[3].ChannelName.size(), 254u);
    EXPECT_TRUE(rooms[0].IsSystem);
    EXPECT_EQ(view.label(StatusLabel::Rooms), gbk("100个"));
}

// Two causes in turn on the same server: the database refuses, then it connects but has no rooms.
// A listenPort() of 0 shows that no port was left open.
TEST_F(ServerFixture, StartFailuresLeaveTheServerStopped) {
    db.connectOk = false;
    EXPECT_FALSE(server->STARTCHATSERVER());
    EXPECT_TRUE(hasBox("初始化数据库连接错误，请核查连接字符串的正确性!"));

    db.connectOk = true;
    db.channels.clear();
    EXPECT_FALSE(server->STARTCHATSERVER());
    EXPECT_FALSE(server->state().isRunning());
    EXPECT_EQ(server->listenPort(), 0);
}

TEST_F(ServerFixture, TakenPortGivesTheMessageAndLeavesBothPortsClosed) {
    asio::io_context io;
    // Constructing an acceptor with an endpoint binds and listens at once, so this port stays
    // taken for as long as holder lives.
    asio::ip::tcp::acceptor holder(io, {asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short taken = holder.local_endpoint().port();
    // Borrows a free port from the system and gives it back, which yields a number known in
    // advance for the listen port.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short freeLsn = probe.local_endpoint().port();
    probe.close();
    // The listen port can be opened and the send port cannot, so a start that simply gave up at
    // the failure could leave the first one open. The connection attempt below checks that it did
    // not.
    setPorts(freeLsn, taken);

    EXPECT_FALSE(server->STARTCHATSERVER());
    EXPECT_TRUE(hasBox("服务器所需端口被占用，请使用其他端口！"));
    EXPECT_FALSE(server->state().isRunning());
    EXPECT_FALSE(canConnect(freeLsn));
    // The box tells the operator what to do; the error log keeps which port and why.
    std::ifstream in(home.path() / "Error.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // The logged line names the address and port that could not be bound; the reason that follows
    // comes from the system and is not compared.
    EXPECT_NE(log.find(base::utf8ToGbk("服务器端口打开失败:绑定 127.0.0.1:" + std::to_string(taken) + " 失败：")),
              std::string::npos)
        << log;
    // The rooms must not outlive the failed start either.
    EXPECT_TRUE((server->state().roomCount() == 0));
}

TEST_F(ServerFixture, StopButtonKeepsChattersAndTheNextStartEmptiesTheTable) {
    ASSERT_TRUE(server->STARTCHATSERVER());
    engine::UserInfo ann;
    ann.ChannelName = "lobby";
    ann.NickName = "ann";
    ann.UserTag = "t1";
    ann.Socket = std::make_shared<FakeStream>();
    // A chatter is put in so that there is something to lose: she must survive halt() and be gone
    // after the next start.
    ASSERT_TRUE(server->state().addChatter(ann));

    server->halt();
    EXPECT_FALSE(server->state().isRunning());
    EXPECT_EQ(server->state().GetChannel("lobby").Users.size(), 1u);

    server->startButton();
    // Waits for the start to finish, so the checks below don't look at a server still on its way
    // up.
    server->waitControlIdle();
    EXPECT_TRUE(server->state().isRunning());
    EXPECT_TRUE(server->state().GetChannel("lobby").Users.empty());
}

TEST_F(ServerFixture, SweepRemovesEveryEmptyChatterMadeRoomInOneTick) {
    ASSERT_TRUE(server->STARTCHATSERVER());
    auto& state = server->state();
    auto stream = std::make_shared<FakeStream>();
    // Several empty rooms side by side matter here. A sweep that skipped the entry after a removal
    // would leave one of them for the next tick.
    for (const char* name : {"x", "y", "z"}) {
        engine::Channel c;
        c.ChannelName = name;
        state.addRoom(c);
    }
    engine::Channel kept;
    kept.ChannelName = "busy";
    engine::UserInfo u;
    u.ChannelName = "busy";
    u.UserTag = "t1";
    u.Socket = stream;
    // A single member keeps "busy" alive. Of the five rooms in the table, x, y and z go, while
    // this one and the system room stay.
    kept.Users.push_back(u);
    state.addRoom(kept);
    server->housekeeping();
    ASSERT_EQ(state.roomCount(), 2u);  // the empty system room stays
    EXPECT_EQ(state.GetChannel("lobby").ChannelName, "lobby");
    // The member's stream has received exactly four keep-alive lines and nothing else, so the
    // sweep told the chatter nothing about the removed rooms.
    EXPECT_EQ(stream->messages(), std::vector<std::string>(4, "Nop|Nop"));
    // Compares just the end of the label with the unit for hours, leaving the number before it
    // open.
    EXPECT_EQ(view.label(StatusLabel::RunTime).substr(view.label(StatusLabel::RunTime).size() - gbk("小时").size()),
              gbk("小时"));
}

TEST_F(ServerFixture, StartAndStopWriteTheSystemRunLog) {
    ASSERT_TRUE(server->STARTCHATSERVER());
    server->StopServer();
    // Opened in binary so that the line break before the stop entry is read as it was written. The
    // home folder is new, so the start entry must stand at position 0.
    std::ifstream in(home.path() / "sysRun.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(log.find(gbk("启动服务器　时间:")), 0u);
    EXPECT_NE(log.find(gbk("\r\n关闭服务器　时间:")), std::string::npos);
}

// One stop line per stop, whoever stops, and none for a start that never began.
TEST(ServerStopLine, OnePerStop) {
    // The steps are void functions because ASSERT_TRUE returns from the function it stands in. A
    // failed one ends the lambda, and the count below is still checked.
    struct Case {
        const char* name;
        std::function<void(engine::Server&, testing_support::FakeDatabase&)> run;
        std::size_t stopLines;
    };
    // The expected counts include the destructor's stop. Two presses of the start button give two
    // lines: the second start ends the first run, and the destructor ends the second. After an
    // explicit StopServer the destructor adds none.
    const std::vector<Case> cases = {
        {"stop, then the destructor stops again",
         [](engine::Server& s, testing_support::FakeDatabase&) { ASSERT_TRUE(s.STARTCHATSERVER()); s.StopServer(); }, 1},
        {"two starts by the start button",
         [](engine::Server& s, testing_support::FakeDatabase&) {
             s.startButton();
             s.startButton();
             s.waitControlIdle();
         },
         2},
        {"a start that fails at the database",
         [](engine::Server& s, testing_support::FakeDatabase& db) {
             db.connectOk = false;
             EXPECT_FALSE(s.STARTCHATSERVER());
         },
         0},
        {"a start that finds no rooms",
         [](engine::Server& s, testing_support::FakeDatabase& db) {
             db.channels.clear();
             EXPECT_FALSE(s.STARTCHATSERVER());
         },
         0},
    };
    for (const Case& c : cases) {
        testing_support::TempDir home;
        testing_support::TempDir config;
        testing_support::RecordingView view;
        testing_support::FakeDatabase db;
        base::setProgramDir(home.path());
        store::setLogDirectory(home.path());
        store::SettingsStore settings(config.path() / "velorin");
        store::ChatServerCfg cfg = store::ReadConfig(settings, engine::noticesOn(view));
        cfg.LsnPort = 0;
        cfg.SndPort = 0;
        // Switched on explicitly, since the count depends on this log being written.
        cfg.LogSysRun = true;
        store::WriteConfig(settings, cfg);
        db.channels = {testing_support::systemRoom("lobby")};
        engine::ServerOptions options;
        options.ioThreads = 2;
        options.workerThreads = 2;
        options.bindAddress = "127.0.0.1";
        {
            // The inner block destroys the server before the log is read, so a stop line written
            // by the destructor is counted too.
            engine::Server server(options, view, db, settings);
            c.run(server, db);
        }
        std::ifstream in(home.path() / "sysRun.log", std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        std::size_t lines = 0;
        // Counts occurrences by searching again from one byte past the last match; the loop ends
        // when find returns npos.
        for (std::size_t at = log.find(gbk("关闭服务器")); at != std::string::npos; at = log.find(gbk("关闭服务器"), at + 1))
            ++lines;
        EXPECT_EQ(lines, c.stopLines) << c.name;
        // Put back after each case, before the temporary folders are removed at the end of the
        // loop body.
        base::setProgramDir({});
        store::setLogDirectory(".");
    }
}

}  // namespace
